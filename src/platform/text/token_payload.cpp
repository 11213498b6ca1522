/*
 * Cuts the payload piece out of a dotted token, decodes it and parses it, giving up at the first
 * step that fails; no signature is checked.
 */
#include "platform/text/token_payload.hpp"

#include "platform/text/base64url.hpp"
#include "platform/text/json.hpp"

namespace velmora {

std::optional<nlohmann::json> decode_token_payload(std::string_view token, PayloadBits bits) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // Without a second dot, find gives npos and the whole rest is kept.
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = bits == PayloadBits::MustBeZero ? base64url_decode_canonical(payload)
                                                     : base64url_decode(payload);
  if (!bytes) return std::nullopt;
  auto value = parse_json(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace velmora
