// Key decoding of the menus on any terminal input: every call either waits for more bytes or
// takes at least one byte and never more than it was given.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tui/keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    auto waiting = velmora::decode_key(input, true);
    if (waiting && (waiting->length == 0 || waiting->length > input.size())) std::abort();
    auto key = velmora::decode_key(input, false);
    if (!key || key->length == 0 || key->length > input.size()) std::abort();
    if (waiting && !(waiting->key == key->key && waiting->length == key->length)) std::abort();
    input.remove_prefix(key->length);
  }
  return 0;
}
