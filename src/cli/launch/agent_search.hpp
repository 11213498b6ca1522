#pragma once

// Finding an agent (Codex, OpenCode, Pi) on PATH, and the messages when it is missing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/command_error.hpp"
#include "platform/process/process.hpp"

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

/// How an agent that was found is started: the program, the arguments that come before the
/// user's, and the file the agent really is (the program itself, or the script an npm shim
/// names), which the resolves-back check examines.
struct AgentCommand {
  std::string program;
  std::vector<std::string> leading_args;
  std::string agent_file;
};

/// The agent `name`: its program along `PATH` (`find_on_path`), or, when there is none, the
/// `node` script that the first npm shim of that name along `PATH` runs, started as
/// `node.exe script` and never through the shim itself (the command interpreter would read the
/// arguments again). The shim's own `node.exe` is preferred, as the shim does, else `node`
/// along `PATH`. A shim that cannot be read, or whose `node` is missing, counts as no agent.
std::optional<AgentCommand> find_agent(const Environment& env, std::string_view name);

/// The `codex` on the search path (`find_agent`) that is not this program, or the missing-Codex
/// or resolves-back message.
Result<AgentCommand> find_real_codex(const Environment& env);

/// The launch of `agent` with the user's `args` after its own leading arguments.
LaunchRequest agent_launch(AgentCommand agent, std::vector<std::string> args);

}  // namespace velmora
