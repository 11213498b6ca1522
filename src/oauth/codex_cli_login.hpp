#pragma once

// The Codex CLI's own login, run in a pseudo-terminal, and the credential it leaves.

#include <functional>
#include <optional>
#include <string_view>

#include "context/context.hpp"
#include "oauth/subscription_credential.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// Receives the login's terminal output as it comes, from the copying thread; returns false when
/// the output cannot be written, which ends the copying.
using TerminalOutput = std::function<bool(std::string_view bytes)>;

/// How a Codex CLI login that met no error ended: with the tokens Codex wrote, or stopped by a
/// request to end this program (an interrupt, a closed terminal, SIGTERM or SIGQUIT).
struct CodexCliLoginOutcome {
  std::optional<SubscriptionCredential> credential;  ///< nothing when stopped
  ExitStatus stop_status = 0;  ///< the status to end with when stopped (128 + the signal)
};

/// Lets the official Codex CLI sign in: `codex login` on a 30×100 pseudo-terminal with a private
/// temporary `CODEX_HOME`, its output handed to `output`, then the tokens read from the
/// `auth.json` it wrote. The temporary home is removed on every path. A stop request at any
/// point of the flow ends the login and its process group before the flow returns, stopped.
Result<CodexCliLoginOutcome> codex_cli_login(Context& ctx, const TerminalOutput& output);

/// Removes the temporary Codex homes (and the tokens in them) that logins of a program killed
/// outright left behind: those of this user, marked as ours, unchanged for an hour.
void remove_stale_codex_homes(const Context& ctx);

/// "ExitStatus { code: 1, signal: None }" or "... signal: Some(\"SIGTERM\") }".
std::string describe_exit(std::uint32_t code, const std::optional<std::string>& signal);

}  // namespace velmora
