#pragma once

// How an authorization flow reports what it waits for to the command that shows it.

#include <string_view>

namespace velmora {

/// What an authorization flow is waiting for.
enum class FlowPhase {
  StartingOpenCode,        ///< asking the OpenCode console for a device code
  WaitingForOpenAI,        ///< waiting for the browser to come back from OpenAI
  CompletingOpenAI,        ///< exchanging the authorization code for tokens
  WaitingForOpenCode,      ///< polling until the device is approved
  LoadingOpenCodeAccount,  ///< reading the OpenCode user and organizations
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
  /// The OpenCode device code: the page to open and the code it shows, given before the browser
  /// is asked to open the page.
  virtual void device_code(std::string_view verification_url, std::string_view user_code) = 0;
};

}  // namespace velmora
