/*
 * Runs the two sign-in flows and shows their progress on the console. Both build a
 * ConsoleSignInProgress and hand it to the control plane's sign-in call, which reports back
 * through `phase` and `confirm_at`. The closing message is printed by `signed_in`, which is called
 * only once a configuration came back without an error.
 */
#include "cli/sign_in_commands.hpp"

#include "control_plane/sign_in/sign_in.hpp"
#include "platform/text/printable_text.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {
namespace {

/// Shows a sign-in's phases with the progress indicator and its confirmation URL on standard
/// output.
class ConsoleSignInProgress final : public SignInProgress {
 public:
  ConsoleSignInProgress(Context& ctx, bool open_browser) : ctx_(ctx), open_browser_(open_browser) {}

  void phase(SignInPhase phase) override {
    // The previous phase's indicator is stopped before a new one takes its place in the single
    // member.
    indicator_.stop();
    indicator_ = ProgressIndicator::start(ctx_.console, label(phase));
  }

  Result<void> confirm_at(const std::string& url) override {
    indicator_.stop();
    ctx_.console.out("Authorize velmora:\n  " + printable_text(url) + "\n");
    // The URL has to be on the screen before the browser opens. If the flush fails, the sign-in
    // gets the error and no browser is opened.
    if (auto flushed = ctx_.console.flush_out(); !flushed) return fail(flushed.error());
    if (open_browser_) ctx_.browser.open(url);
    return {};
  }

  /// Ends the last phase and reports the finished sign-in.
  void signed_in() {
    indicator_.stop();
    ctx_.console.out("Signed in to velmora.\n");
  }

 private:
  static std::string label(SignInPhase phase) {
    switch (phase) {
      case SignInPhase::Starting:
        return "Starting velmora authorization";
      case SignInPhase::ExchangingCode:
        return "Exchanging velmora sign-in code";
      case SignInPhase::Waiting:
        return "Waiting for velmora authorization";
      case SignInPhase::SettingUp:
        return "Setting up velmora";
    }
    // Reached only by a value outside the four named phases.
    return "";
  }

  Context& ctx_;
  bool open_browser_;
  ProgressIndicator indicator_;
};

}  // namespace

Result<void> sign_in_with_browser(Context& ctx, bool no_browser,
                                  const std::optional<std::string>& explicit_server) {
  ConsoleSignInProgress progress(ctx, !no_browser);
  auto config = browser_sign_in(ctx, progress, explicit_server);
  if (!config) return fail(config.error());
  progress.signed_in();
  return {};
}

Result<void> sign_in_with_code(Context& ctx, std::string_view code_or_link,
                               const std::optional<std::string>& explicit_server) {
  // With `false`, a confirmation URL would be printed but not opened in a browser.
  ConsoleSignInProgress progress(ctx, false);
  auto config = code_sign_in(ctx, progress, code_or_link, explicit_server);
  if (!config) return fail(config.error());
  progress.signed_in();
  return {};
}

}  // namespace velmora
