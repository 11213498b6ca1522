#pragma once

// Secure random bytes from the operating system.

#include <cstddef>
#include <string>

namespace velmora {

/// `count` bytes from the operating system's secure random source.
std::string random_bytes(std::size_t count);

/// `count` random characters from [A-Za-z0-9], for temporary file names.
std::string random_alphanumeric(std::size_t count);

}  // namespace velmora
