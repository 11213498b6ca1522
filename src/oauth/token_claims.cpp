/*
 * Decodes token claims through the shared payload decoder, using its strict unused-bits rule.
 */
#include "oauth/token_claims.hpp"

#include "platform/text/token_payload.hpp"

namespace velmora {

std::optional<nlohmann::json> decode_token_claims(std::string_view token) {
  return decode_token_payload(token, PayloadBits::MustBeZero);
}

}  // namespace velmora
