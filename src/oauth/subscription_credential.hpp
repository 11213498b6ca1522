#pragma once

// The `SubscriptionCredential` a flow obtains, its JSON record and its expiry.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora {

/// A subscription's OAuth tokens and the identity of its account, as a flow obtained them. It
/// lives only in memory until `vl add` uploads it.
struct SubscriptionCredential {
  std::string provider;  ///< "codex" or "opencode-go"
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> id_token;  ///< Codex records only
  std::string account_id;
  std::string email;
  /// OpenCode Go records carry both organization keys (a string, or JSON null when the account
  /// has no organization); Codex records carry neither.
  bool has_organization_keys = false;
  std::optional<std::string> org_id;
  std::optional<std::string> org_name;
  std::uint64_t expires_at = 0;  ///< milliseconds since the Unix epoch
};

/// The record as a JSON object with exactly the keys of its provider.
nlohmann::json to_json_value(const SubscriptionCredential& credential);

/// The latest `expiresAt` a record carries: 2^53 - 1 milliseconds, the largest integer every JSON
/// reader holds exactly. A server's lifetime or `exp` beyond it is held there.
inline constexpr std::uint64_t kLatestExpiry = (std::uint64_t{1} << 53) - 1;

/// `now_ms` + `seconds` × 1000, at most `kLatestExpiry`; a negative `now_ms` counts as 0.
std::uint64_t expiry_after(std::int64_t now_ms, std::uint64_t seconds);

/// `exp_seconds` × 1000 (an `exp` claim in milliseconds), at most `kLatestExpiry`.
std::uint64_t expiry_at(std::uint64_t exp_seconds);

}  // namespace velmora
