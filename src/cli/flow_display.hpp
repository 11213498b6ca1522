#pragma once

// How the commands show a flow (a sign-in, a provider's authorization) and its phases on the
// console.

#include <optional>
#include <string>

#include "context/flow_observer.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {

class Browser;
class Console;

/// Shows a flow on the console: its links and codes on standard output, its waits as a progress
/// indicator on standard error.
class FlowDisplay final : public FlowObserver {
 public:
  explicit FlowDisplay(Console& console) : console_(console) {}
  /// Also opens the sign-in confirmation page in `browser` once it is shown.
  FlowDisplay(Console& console, Browser& browser) : console_(console), browser_(&browser) {}
  void phase_started(FlowPhase phase) override;
  void phase_ended() override;
  void authorization_url(std::string_view url) override;
  void browser_unavailable(bool takes_pasted_address) override;
  void paste_needs_terminal_over_ssh(std::uint16_t port) override;
  void pasted_line_ignored(std::string_view callback_address) override;
  void device_code(std::string_view verification_url, std::string_view user_code) override;
  Result<void> sign_in_confirmation(const std::string& url) override;
  /// Ends the last wait and reports the finished sign-in.
  void signed_in();

 private:
  void stop_indicator();
  /// Shows the wait for the browser's callback: above the line typed into while a paste is read.
  void show_openai_wait();
  Console& console_;
  Browser* browser_ = nullptr;
  std::optional<ProgressIndicator> indicator_;
  /// The address the browser ends on can be pasted into the terminal during the wait.
  bool reads_paste_ = false;
};

}  // namespace velmora
