#include "platform/base/windows_api.hpp"

// Needs <windows.h> first.
#include <bcrypt.h>

#include <cstdlib>

#include "platform/base/random.hpp"

namespace velmora {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count == 0) return out;
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(count),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) std::abort();  // the system's random source is always there
  return out;
}

}  // namespace velmora
