/*
 * Words the error for an expired lock wait, dropping fractions of a second: 2500 ms reads as 2.
 */
#include "platform/files/file_lock.hpp"

#include <fmt/format.h>

namespace velmora {

std::string lock_wait_expired(const std::string& path, std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  return fmt::format("{} is locked by another process; gave up after {} seconds", path, seconds);
}

}  // namespace velmora
