#pragma once

// Signing the machine in through the sign-in provider, in the browser or in the terminal.

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "context/context.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// The steps of a sign-in that keep the user waiting.
enum class SignInPhase {
  Starting,        ///< loading the service's configuration and starting the terminal sign-in
  ExchangingCode,  ///< loading the service's configuration and exchanging a one-time code
  Waiting,         ///< polling while the user confirms in the browser
  SettingUp,       ///< choosing the team and creating the first route session
};

/// What a sign-in reports while it runs; the command decides how to show it.
class SignInProgress {
 public:
  virtual ~SignInProgress() = default;
  /// A phase begins; the one before it, if any, has ended.
  virtual void phase(SignInPhase phase) = 0;
  /// The browser sign-in's confirmation page, ready to be shown; the phase before it has ended.
  /// Polling starts when this returns; an error ends the sign-in with it.
  virtual Result<void> confirm_at(const std::string& url) = 0;
};

/// Signs this machine in by confirmation in the browser: hands the confirmation URL to
/// `progress`, and polls every 2 seconds for at most 900 seconds. Returns the record it saved.
Result<Config> browser_sign_in(Context& ctx, SignInProgress& progress,
                               const std::optional<std::string>& explicit_server);

/// Signs this machine in with a one-time code, or a magic link that carries one in `code`.
/// Returns the record it saved.
Result<Config> code_sign_in(Context& ctx, SignInProgress& progress, std::string_view code_or_link,
                            const std::optional<std::string>& explicit_server);

/// The code of a pasted text: the first `code` query parameter of an absolute URL, else the text.
Result<std::string> sign_in_code_of(std::string_view trimmed_text);

}  // namespace velmora
