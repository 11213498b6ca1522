/*
 * Draws random bytes from the kernel and maps them to letters and digits without favouring any
 * character.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace velmora {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  // The kernel may deliver fewer bytes than asked for, so each round requests only what is still
  // lacking.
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

std::string random_alphanumeric(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(count);
  while (out.size() < count) {
    for (const char byte : random_bytes(count)) {
      const auto value = static_cast<unsigned char>(byte);
      // 248 is 4 * 62; keeping 248 to 255 would make the first eight characters likelier. Rejected
      // bytes leave a shortage, which the outer loop fills with a new draw.
      if (value >= 248) continue;  // keep the choice uniform over 62 characters
      out.push_back(kAlphabet[value % kAlphabet.size()]);
      if (out.size() == count) break;
    }
  }
  return out;
}

}  // namespace velmora
