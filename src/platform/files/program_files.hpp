#pragma once

#include <optional>
#include <string>

namespace velmora {

class Environment;

/// True when `path`, after following links, is a program file: on POSIX a regular file this
/// process may execute, on Windows any file that is not a directory.
bool is_executable_file(const std::string& path);

/// The canonical absolute form of `path` (links, "." and ".." resolved); nothing when it cannot
/// be resolved.
std::optional<std::string> canonical_path(const std::string& path);

/// The full path of the running program; nothing when the system cannot tell.
std::optional<std::string> own_program_path();

/// True when the file at `path` is the running program's own executable: the same file (device
/// and inode, or volume and file index: this also catches hard links), or a file of the same size
/// with the same bytes (a copy). The bytes are read only when the sizes match. False when either
/// cannot be examined.
bool is_own_program_file(const std::string& path);

/// The directory for temporary files: `$TMPDIR` when set and not empty, else "/tmp" (on
/// Windows `%TMP%`, else `%TEMP%`, when set and not empty, else the folder `GetTempPathW`
/// names).
std::string temporary_directory(const Environment& env);

}  // namespace velmora
