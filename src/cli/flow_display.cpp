#include "cli/flow_display.hpp"

#include <fmt/format.h>

#include "platform/browser/browser.hpp"
#include "platform/console/console.hpp"
#include "platform/text/printable_text.hpp"

namespace velmora {
namespace {

std::string_view waiting_text(FlowPhase phase) {
  switch (phase) {
    case FlowPhase::StartingOpenCode:
      return "Starting OpenCode authorization";
    case FlowPhase::WaitingForOpenAI:
      return "Waiting for OpenAI authorization";
    case FlowPhase::CompletingOpenAI:
      return "Completing OpenAI authorization";
    case FlowPhase::WaitingForOpenCode:
      return "Waiting for OpenCode authorization";
    case FlowPhase::LoadingOpenCodeAccount:
      return "Loading OpenCode account";
    case FlowPhase::StartingSignIn:
      return "Starting velmora authorization";
    case FlowPhase::ExchangingSignInCode:
      return "Exchanging velmora sign-in code";
    case FlowPhase::WaitingForSignIn:
      return "Waiting for velmora authorization";
    case FlowPhase::SettingUp:
      return "Setting up velmora";
  }
  return "";
}

}  // namespace

void FlowDisplay::stop_indicator() {
  if (indicator_) indicator_->stop();
}

void FlowDisplay::phase_started(FlowPhase phase) {
  stop_indicator();
  indicator_ = ProgressIndicator::start(console_, std::string(waiting_text(phase)));
}

void FlowDisplay::phase_ended() { stop_indicator(); }

void FlowDisplay::authorization_url(std::string_view url) {
  stop_indicator();
  console_.out(fmt::format("Opening OpenAI authorization in your browser…\n  {}\n", url));
  (void)console_.flush_out();
}

void FlowDisplay::browser_unavailable(bool takes_pasted_address) {
  stop_indicator();
  console_.err(takes_pasted_address
                   ? "No browser can open here: open the address above in any browser, then\n"
                     "paste here the address it ends on (even if that page fails to load).\n"
                   : "No browser can open here: open the address above in any browser.\n");
}

void FlowDisplay::device_code(std::string_view verification_url, std::string_view user_code) {
  stop_indicator();
  // Both come from the OpenCode server.
  console_.out(fmt::format("Authorize OpenCode Go:\n  {}\nCode: {}\n",
                           printable_text(verification_url), printable_text(user_code)));
  (void)console_.flush_out();
}

Result<void> FlowDisplay::sign_in_confirmation(const std::string& url) {
  stop_indicator();
  console_.out("Authorize velmora:\n  " + printable_text(url) + "\n");
  if (auto flushed = console_.flush_out(); !flushed) return fail(flushed.error());
  if (browser_) browser_->open(url);
  return {};
}

void FlowDisplay::signed_in() {
  stop_indicator();
  console_.out("Signed in to velmora.\n");
}

}  // namespace velmora
