#pragma once

// How a flow (a sign-in, a provider's authorization) reports what it waits for to the command
// that shows it.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/command_error.hpp"

namespace velmora {

/// What a flow is waiting for.
enum class FlowPhase {
  StartingOpenCode,        ///< asking the OpenCode console for a device code
  WaitingForOpenAI,        ///< waiting for the browser to come back from OpenAI
  CompletingOpenAI,        ///< exchanging the authorization code for tokens
  WaitingForOpenCode,      ///< polling until the device is approved
  LoadingOpenCodeAccount,  ///< reading the OpenCode user and organizations
  StartingSignIn,        ///< loading the service's configuration and starting the terminal sign-in
  ExchangingSignInCode,  ///< loading the service's configuration and exchanging a one-time code
  WaitingForSignIn,      ///< polling while the user confirms the sign-in in the browser
  SettingUp,             ///< choosing the team and creating the first route session
};

/// How a flow tells the command what to show. The flows print nothing themselves.
class FlowObserver {
 public:
  virtual ~FlowObserver() = default;
  /// A wait begins; it replaces any wait shown before.
  virtual void phase_started(FlowPhase phase) = 0;
  /// The wait shown has ended. The flow also ends every wait by returning.
  virtual void phase_ended() = 0;
  /// The OpenAI authorization URL, given before the browser is asked to open it.
  virtual void authorization_url(std::string_view url) = 0;
  /// No browser can open here, so the user opens the OpenAI authorization URL elsewhere; when
  /// `takes_pasted_address`, the address that browser ends on can be pasted into this terminal.
  /// Given after the URL, before the wait for the callback.
  virtual void browser_unavailable(bool takes_pasted_address) = 0;
  /// After `browser_unavailable(false)` in an SSH session: nothing can be pasted because the
  /// session has no terminal, so the user may run the command again with one, or forward the
  /// callback `port` to the machine whose browser opens the URL.
  virtual void paste_needs_terminal_over_ssh(std::uint16_t port) = 0;
  /// A line typed into the terminal during the wait was not the callback address; the wait goes
  /// on. `callback_address` is what the address the browser ended on begins with.
  virtual void pasted_line_ignored(std::string_view callback_address) = 0;
  /// The OpenCode device code: the page to open and the code it shows, given before the browser
  /// is asked to open the page.
  virtual void device_code(std::string_view verification_url, std::string_view user_code) = 0;
  /// The browser sign-in's confirmation page, ready to be shown; the wait before it has ended.
  /// Polling starts when this returns; an error ends the sign-in with it.
  virtual Result<void> sign_in_confirmation(const std::string& url) = 0;
};

}  // namespace velmora
