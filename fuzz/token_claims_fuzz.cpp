// Token-claims decoding on any token: it decodes or gives nothing, and what decodes is a JSON
// value that the same decoding reads back from a canonical token.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/base64url.hpp"
#include "platform/text/token_payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  auto claims = velmora::decode_token_payload(token, velmora::PayloadBits::MustBeZero);
  if (!claims) return 0;
  if (token.find('.') == std::string_view::npos) std::abort();
  const std::string rebuilt = "header." + velmora::base64url_encode(claims->dump()) + ".signature";
  auto again = velmora::decode_token_payload(rebuilt, velmora::PayloadBits::MustBeZero);
  if (!again || *again != *claims) std::abort();
  return 0;
}
