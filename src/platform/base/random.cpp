/*
 * Maps secure random bytes to letters and digits, dropping those that would skew the choice.
 */
#include "platform/base/random.hpp"

namespace velmora {

std::string random_alphanumeric(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(count);
  // Dropped bytes can leave a batch short, so another is drawn.
  while (out.size() < count) {
    for (const char byte : random_bytes(count)) {
      const auto value = static_cast<unsigned char>(byte);
      // 248 is 4 × 62; keeping 248 to 255 would favour 'A' to 'H'.
      if (value >= 248) continue;  // keep the choice uniform over 62 characters
      out.push_back(kAlphabet[value % kAlphabet.size()]);
      if (out.size() == count) break;
    }
  }
  return out;
}

}  // namespace velmora
