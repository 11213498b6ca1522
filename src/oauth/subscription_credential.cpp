/*
 * Turns a credential into its JSON record and computes expiry times that stay within
 * kLatestExpiry. expiry_after converts its seconds through expiry_at, so both share one cap.
 */
#include "oauth/subscription_credential.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace velmora {

nlohmann::json to_json_value(const SubscriptionCredential& credential) {
  // nlohmann's object is a std::map, so the keys come out in ascending byte order.
  nlohmann::json record = nlohmann::json::object();
  record["provider"] = credential.provider;
  record["accessToken"] = credential.access_token;
  record["refreshToken"] = credential.refresh_token;
  if (credential.id_token) record["idToken"] = *credential.id_token;
  record["accountId"] = credential.account_id;
  record["email"] = credential.email;
  // The flag decides whether the keys appear; an empty optional then becomes null instead of a
  // missing key.
  if (credential.has_organization_keys) {
    record["orgId"] = credential.org_id ? nlohmann::json(*credential.org_id) : nlohmann::json();
    record["orgName"] =
        credential.org_name ? nlohmann::json(*credential.org_name) : nlohmann::json();
  }
  record["expiresAt"] = credential.expires_at;
  return record;
}

std::uint64_t expiry_at(std::uint64_t exp_seconds) {
  // Comparing before multiplying keeps the product from wrapping around.
  return exp_seconds > kLatestExpiry / 1000 ? kLatestExpiry : exp_seconds * 1000;
}

std::uint64_t expiry_after(std::int64_t now_ms, std::uint64_t seconds) {
  const std::uint64_t now =
      std::min(now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms), kLatestExpiry);
  const std::uint64_t lifetime = expiry_at(seconds);
  // now is already capped, so the subtraction can't go below zero. With now_ms 5000 and 60
  // seconds, the result is 65000.
  return lifetime > kLatestExpiry - now ? kLatestExpiry : now + lifetime;
}

}  // namespace velmora
