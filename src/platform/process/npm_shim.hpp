#pragma once

// Reading the command shims npm installs on Windows, to start their program directly.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// The largest command shim that is read; npm's are well under a kilobyte.
inline constexpr std::size_t kNpmShimMaxBytes = 16 * 1024;

/// The script that `text`, a command shim as npm writes it for a package's program on Windows,
/// runs with `node`: the path written as "%dp0%\<script>" after "%_prog%", relative to the
/// shim's folder, with its backslashes as written. The shim must prefer a `node.exe` beside it
/// and fall back to `node`, and run nothing but `node` on that script followed by the shim's
/// own arguments; nothing when `text` is anything else (another program, arguments of its own
/// before the script, a script path with variables or quotes in it).
std::optional<std::string> npm_shim_script(std::string_view text);

/// What a readable npm shim starts: its script's full path, and the `node.exe` beside the shim
/// when there is one (empty otherwise: `node` is then looked for along the search path).
struct NpmShim {
  std::string script;
  std::string local_node;
};

/// Reads the shim at `path` (`npm_shim_script`); nothing when it cannot be read, is longer
/// than `kNpmShimMaxBytes`, is not an npm shim, or names a script that is not a file.
std::optional<NpmShim> read_npm_shim(const std::string& path);

/// The files to try, in order, as the npm shim of the program `name` along the search path
/// `path_variable`: `name` + ".cmd" in each directory on Windows; none elsewhere, where npm
/// links the script itself into a folder on the search path.
std::vector<std::string> npm_shim_candidates(std::string_view path_variable, std::string_view name);

}  // namespace velmora
