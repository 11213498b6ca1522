#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/random.hpp"

namespace velmora {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's random source is always there on supported systems
    }
    filled += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace velmora
