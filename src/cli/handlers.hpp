#pragma once

#include <span>
#include <string>

#include "context/context.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// The arguments after the command word, as the operating system gave them (bytes).
using Args = std::span<const std::string>;

/// Every command handler: runs the command and returns its exit status or its error.
using Handler = Result<ExitStatus> (*)(Context& ctx, Args args);

Result<ExitStatus> run_usage(Context& ctx, Args args);
Result<ExitStatus> run_doctor(Context& ctx, Args args);
Result<ExitStatus> run_upgrade(Context& ctx, Args args);
Result<ExitStatus> run_login(Context& ctx, Args args);
Result<ExitStatus> run_logout(Context& ctx, Args args);
Result<ExitStatus> run_org(Context& ctx, Args args);
Result<ExitStatus> run_add(Context& ctx, Args args);
Result<ExitStatus> run_remove(Context& ctx, Args args);
Result<ExitStatus> run_codex(Context& ctx, Args args);
Result<ExitStatus> run_naked(Context& ctx, Args args);
Result<ExitStatus> run_opencode(Context& ctx, Args args);
Result<ExitStatus> run_pi(Context& ctx, Args args);

/// The error of a command whose handler is not part of this build.
CommandError unavailable_command(std::string_view word);

}  // namespace velmora
