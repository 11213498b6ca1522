/*
 * Makes the values of a PKCE sign-in and the URL that starts it. The verifier and the state are
 * drawn independently, and the challenge is derived from the verifier. The URL carries the
 * challenge and the state, while the verifier stays out of it.
 */
#include "oauth/pkce.hpp"

#include "platform/base/random.hpp"
#include "platform/net/url/url.hpp"
#include "platform/text/base64url.hpp"
#include "platform/text/sha256.hpp"

namespace velmora {

PkceValues make_pkce_values() {
  PkceValues values;
  // At six bits a character, 32 bytes (256 bits) need 43 characters without padding.
  values.verifier = base64url_encode(random_bytes(32));
  values.challenge = code_challenge(values.verifier);
  values.state = base64url_encode(random_bytes(32));
  return values;
}

std::string code_challenge(std::string_view verifier) {
  // The digest covers the verifier's encoded text, not the 32 bytes behind it.
  const auto digest = sha256(verifier);
  return base64url_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> authorization_url(const AuthorizationRequest& request) {
  const std::string query = serialize_form({
      {"response_type", "code"},
      {"client_id", request.client_id},
      {"redirect_uri", request.redirect_uri},
      {"scope", "openid profile email offline_access api.connectors.read api.connectors.invoke"},
      {"code_challenge", request.challenge},
      {"code_challenge_method", "S256"},
      {"id_token_add_organizations", "true"},
      {"codex_cli_simplified_flow", "true"},
      {"state", request.state},
      {"originator", "codex_cli_rs"},
  });
  auto first = parse_url(request.base_url + "/oauth/authorize?" + query);
  if (!first) return fail(std::string(describe(first.error())));
  std::string text = first->href();
  std::string spaced;
  spaced.reserve(text.size() + 16);
  // Form encoding writes a space as '+' and a real plus as "%2B", so in the query this touches
  // only spaces: "openid+profile" becomes "openid%20profile". A '+' in the base URL would be
  // replaced too.
  for (const char c : text) {
    if (c == '+') {
      spaced += "%20";
    } else {
      spaced += c;
    }
  }
  auto second = parse_url(spaced);
  if (!second) return fail(std::string(describe(second.error())));
  return second->href();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // A length mismatch sets a bit that the OR below can't clear, so "a" and "a\0" differ even
  // though the shorter one is padded with zeros.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const std::string_view longer = a.size() >= b.size() ? a : b;
  for (std::size_t i = 0; i < longer.size(); ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    difference = static_cast<unsigned char>(difference | (x ^ y));
  }
  return difference == 0;
}

}  // namespace velmora
