#pragma once

// Whether a file is a program, and the canonical form of a path.

#include <optional>
#include <string>

namespace velmora {

/// True when `path`, after following links, is a program file: on POSIX a regular file this
/// process may execute, on Windows any file that is not a directory.
bool is_executable_file(const std::string& path);

/// The canonical absolute form of `path` (links, "." and ".." resolved); nothing when it cannot
/// be resolved.
std::optional<std::string> canonical_path(const std::string& path);

}  // namespace velmora
