#pragma once

// How the commands show an authorization flow and its phases on the console.

#include <optional>

#include "context/flow_observer.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {

class Console;

/// Shows an authorization flow on the console: its links and codes on standard output, its
/// waits as a progress indicator on standard error.
class FlowDisplay final : public FlowObserver {
 public:
  explicit FlowDisplay(Console& console) : console_(console) {}
  void phase_started(FlowPhase phase) override;
  void phase_ended() override;
  void authorization_url(std::string_view url) override;
  void browser_unavailable(bool takes_pasted_address) override;
  void device_code(std::string_view verification_url, std::string_view user_code) override;

 private:
  void stop_indicator();
  Console& console_;
  std::optional<ProgressIndicator> indicator_;
};

}  // namespace velmora
