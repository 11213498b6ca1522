#include <cstring>

#include "platform/base/command_error.hpp"

namespace velmora {

std::string os_error_text(int os_error) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* text = strerror_r(os_error, buffer, sizeof buffer);
  return text;
}

}  // namespace velmora
