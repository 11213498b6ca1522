#pragma once

// The command table: the help and version texts, and the handler each command word runs.

#include <span>
#include <string>

#include "cli/handlers.hpp"

namespace velmora {

/// The help text, printed verbatim for `-h`, `--help` and `help`.
extern const std::string_view kHelpText;

/// Runs the command named by `args` (the command line without the program name) and returns
/// the process exit status. Errors are printed as "vl: {}" on standard error with status 1;
/// standard output is flushed first.
ExitStatus run_command_line(Context& ctx, std::span<const std::string> args);

}  // namespace velmora
