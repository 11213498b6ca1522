#pragma once

// Where the running program's own executable is, and whether a file is that executable.

#include <optional>
#include <string>

namespace velmora {

/// The full path of the running program; nothing when the system cannot tell.
std::optional<std::string> own_program_path();

/// True when the file at `path` is the running program's own executable: the same file (device
/// and inode, or volume and file index: this also catches hard links), or a file of the same size
/// with the same bytes (a copy). The bytes are read only when the sizes match. False when either
/// cannot be examined.
bool is_own_program_file(const std::string& path);

}  // namespace velmora
