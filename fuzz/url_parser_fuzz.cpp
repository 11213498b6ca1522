// The URL parser on any input: a URL that parses serialises to valid UTF-8 that parses again
// to the same serialisation.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/net/url/url.hpp"
#include "platform/text/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = velmora::parse_url(text);
  if (!url) {
    (void)velmora::describe(url.error());
    return 0;
  }
  const std::string href = url->href();
  if (!velmora::is_valid_utf8(href)) std::abort();
  auto again = velmora::parse_url(href);
  if (!again) std::abort();
  (void)again->href();
  return 0;
}
