#pragma once

// SHA-256 digests.

#include <array>
#include <cstdint>
#include <string_view>

namespace velmora {

/// The SHA-256 digest of `bytes` (FIPS 180-4).
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

}  // namespace velmora
