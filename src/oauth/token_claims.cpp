#include "oauth/token_claims.hpp"

#include "platform/text/base64url.hpp"
#include "platform/text/json.hpp"

namespace velmora {

std::optional<nlohmann::json> decode_token_claims(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = base64url_decode_canonical(payload);
  if (!bytes) return std::nullopt;
  auto claims = parse_json(*bytes);
  if (!claims) return std::nullopt;
  return std::move(*claims);
}

}  // namespace velmora
