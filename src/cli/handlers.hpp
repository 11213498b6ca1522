#pragma once

// The command handlers, one per command word, each run with a Context and its arguments.

#include <span>
#include <string>
#include <string_view>

#include "context/context.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// The arguments after the command word, as the operating system gave them (bytes).
using Args = std::span<const std::string>;

/// Every command handler: runs the command and returns its exit status or its error.
using Handler = Result<ExitStatus> (*)(Context& ctx, Args args);

/// `vl`, `vl usage`, `vl accounts`: shows the organization's subscriptions with their rate-limit
/// usage.
Result<ExitStatus> run_usage(Context& ctx, Args args);

/// `vl doctor`: reports the stored state without touching the network; the status tells whether the
/// machine is signed in.
Result<ExitStatus> run_doctor(Context& ctx, Args args);

/// `vl upgrade`: shows where the paid plans are sold and opens the page unless told not to.
Result<ExitStatus> run_upgrade(Context& ctx, Args args);

/// `vl login`: signs the machine in by browser confirmation or by a one-time code.
Result<ExitStatus> run_login(Context& ctx, Args args);

/// `vl logout`: signs the machine out locally, then revokes its tokens remotely as far as possible.
Result<ExitStatus> run_logout(Context& ctx, Args args);

/// `vl org`: shows, lists and switches the organization whose subscriptions this machine uses.
Result<ExitStatus> run_org(Context& ctx, Args args);

/// `vl add`: authorizes a new subscription with its provider and uploads it to the organization's
/// pool.
Result<ExitStatus> run_add(Context& ctx, Args args);

/// `vl remove`: removes one subscription from the signed-in organization.
Result<ExitStatus> run_remove(Context& ctx, Args args);

/// `vl codex`: Codex with the service as its model provider; the route token travels in the
/// environment only.
Result<ExitStatus> run_codex(Context& ctx, Args args);

/// `vl naked`, `vl direct`: the real Codex without the service: no configuration, no network, no
/// indicator, and none of this program's variables in its environment.
Result<ExitStatus> run_naked(Context& ctx, Args args);

/// `vl opencode`: OpenCode limited to the models the service offers, configured through its
/// environment.
Result<ExitStatus> run_opencode(Context& ctx, Args args);

/// `vl pi`: Pi with a generated extension that registers the service as its provider. Pi runs as a
/// child so that the extension file is removed after it ends, however it ends.
Result<ExitStatus> run_pi(Context& ctx, Args args);

/// `vl __route-token`: the route token the agents that `vl` started ask for when the service has
/// refused theirs. Prints the current token (validated, renewed and saved on a 401, as the
/// launchers do) and a newline, and nothing else; never prompts. Absent from the help and the
/// completions: it is for programs, not people.
Result<ExitStatus> run_route_token(Context& ctx, Args args);

/// The hidden command word of `run_route_token`, which the launchers hand to the agents they
/// start; it is in no help text and no completion.
inline constexpr std::string_view kRouteTokenWord = "__route-token";

/// The error of a command whose handler is not part of this build.
CommandError unavailable_command(std::string_view word);

}  // namespace velmora
