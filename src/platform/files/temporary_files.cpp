#include "platform/files/temporary_files.hpp"

namespace velmora {

bool is_temporary_name(std::string_view name) {
  constexpr std::string_view prefix = ".tmp";
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

}  // namespace velmora
