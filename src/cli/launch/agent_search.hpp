#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/command_error.hpp"

namespace velmora {

class Environment;

/// "Codex is not installed or is not on PATH; ..." and its siblings: the message for an agent
/// that the search did not find.
inline constexpr std::string_view kCodexMissing =
    "Codex is not installed or is not on PATH; install Codex before running `vl naked`";
inline constexpr std::string_view kOpenCodeMissing =
    "OpenCode is not installed or is not on PATH; install OpenCode before running `vl opencode`";
inline constexpr std::string_view kPiMissing =
    "Pi is not installed or is not on PATH; install Pi before running `vl pi`";
/// The refusal of a `codex` on the search path that is this program itself.
inline constexpr std::string_view kCodexResolvesBack =
    "`codex` resolves back to velmora; put the real Codex executable on PATH";

/// The first candidate for `name` along `PATH` (by the system's search rules, `search_candidates`)
/// that is a program file (`is_executable_file`, links followed); nothing when `PATH` is unset
/// or no candidate qualifies. A candidate that cannot be examined is skipped.
std::optional<std::string> find_on_path(const Environment& env, std::string_view name);

/// The path of a `codex` on the search path that is not this program, or the missing-Codex or
/// resolves-back message.
Result<std::string> find_real_codex(const Environment& env);

}  // namespace velmora
