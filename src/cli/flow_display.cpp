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
  // The stopped indicator stays stored, so a phase end followed by a new phase stops it twice.
  if (indicator_) indicator_->stop();
}

void FlowDisplay::phase_started(FlowPhase phase) {
  stop_indicator();
  if (phase == FlowPhase::WaitingForOpenAI && reads_paste_) {
    show_openai_wait();
    return;
  }
  indicator_ = ProgressIndicator::start(console_, std::string(waiting_text(phase)));
}

void FlowDisplay::show_openai_wait() {
  indicator_ = ProgressIndicator::start_above_input(
      console_, std::string(waiting_text(FlowPhase::WaitingForOpenAI)));
}

void FlowDisplay::phase_ended() { stop_indicator(); }

void FlowDisplay::authorization_url(std::string_view url) {
  stop_indicator();
  console_.out(fmt::format("Opening OpenAI authorization in your browser…\n  {}\n", url));
  (void)console_.flush_out();
}

void FlowDisplay::browser_unavailable(bool takes_pasted_address) {
  stop_indicator();
  reads_paste_ = takes_pasted_address;
  console_.err(takes_pasted_address
                   ? "No browser can open here: open the address above in any browser, then\n"
                     "paste here the address it ends on (even if that page fails to load).\n"
                   : "No browser can open here: open the address above in any browser.\n");
}

void FlowDisplay::paste_needs_terminal_over_ssh(std::uint16_t port) {
  stop_indicator();
  console_.err(fmt::format(
      "Nothing can be pasted without a terminal: run the command again with `ssh -t`, or\n"
      "forward the port (`ssh -L {0}:127.0.0.1:{0} host`) and open the address where you run "
      "ssh.\n",
      port));
}

void FlowDisplay::pasted_line_ignored(std::string_view callback_address) {
  // The frame above the typing stays; the answer goes below the line just entered.
  stop_indicator();
  console_.err(fmt::format(
      "Not the callback address: paste the address the browser ended on, beginning with {}\n",
      callback_address));
  show_openai_wait();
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
  if (!browser_) return {};
  if (!browser_->can_open()) {
    console_.err("No browser can open here: open the address above in any browser.\n");
    if (!console_.stdin_is_terminal()) {
      console_.err("Or sign in with a one-time code: vl login --code <code-or-URL>\n");
    }
  }
  browser_->open(url);
  return {};
}

void FlowDisplay::signed_in() {
  stop_indicator();
  console_.out("Signed in to velmora.\n");
}

}  // namespace velmora
