// The config.json reader: any text either loads or gives one message; what loads survives a
// save and a load unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velmora::parse_config(text);
  if (!parsed) {
    if (parsed.error().text().find('\n') != std::string::npos) std::abort();
    return 0;
  }
  auto again = velmora::parse_config(velmora::render_config(*parsed));
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}
