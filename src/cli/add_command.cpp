#include <fmt/format.h>

#include "cli/flow_display.hpp"
#include "cli/handlers.hpp"
#include "cli/sign_in_commands.hpp"
#include "control_plane/provider/signed_in_session.hpp"
#include "control_plane/service/accounts.hpp"
#include "oauth/codex_cli_login.hpp"
#include "oauth/openai_authorization.hpp"
#include "oauth/opencode_authorization.hpp"
#include "platform/text/printable_text.hpp"
#include "platform/text/text.hpp"
#include "tui/menus.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {
namespace {

constexpr std::string_view kAddUsage = "usage: vl add [codex|opencode]";

/// The provider named on the command line; `Cancel` ends the command quietly.
Result<AddChoice> choose_provider(Context& ctx, Args args) {
  if (args.size() > 1) return fail(std::string(kAddUsage));
  if (args.empty() || !is_valid_utf8(args[0])) return add_menu(ctx.console);
  const std::string& word = args[0];
  if (word == "codex") return AddChoice::Codex;
  if (word == "opencode" || word == "opencode-go" || word == "go") return AddChoice::OpenCodeGo;
  if (word == "cancel") return AddChoice::Cancel;
  return fail(std::string(kAddUsage));
}

/// The server a signed-out machine signs in to: `VELMORA_API_URL` when set, else the server the
/// configuration still names (so a self-hosted organization stays on its own server after its
/// last subscription was removed), else the hosted service.
std::optional<std::string> sign_in_server(const Context& ctx, const Config& config) {
  if (ctx.env.has("VELMORA_API_URL") || config.apiUrl.empty()) return std::nullopt;
  return config.apiUrl;
}

/// After a failed direct authorization: asks on standard error whether to run the Codex CLI's
/// own login instead. True for "y" or "yes" in any case, spaces around it allowed.
Result<bool> ask_retry(Console& console, const CommandError& error) {
  console.err(
      fmt::format("Direct OpenAI authentication failed: {}\n", printable_text(error.text())));
  console.err("Retry through the official Codex CLI in a portable PTY? [y/N] ");
  return read_yes(console);
}

/// The Codex credential: the direct OpenAI authorization, else (when the user agrees) the Codex
/// CLI login, which a request to end the program may stop.
Result<CodexCliLoginOutcome> authorize_codex(Context& ctx, FlowDisplay& display) {
  auto direct = openai_authorization(ctx, display);
  if (direct) return CodexCliLoginOutcome{std::move(*direct), 0};
  display.phase_ended();
  auto retry = ask_retry(ctx.console, direct.error());
  if (!retry) return fail(retry.error());
  if (!*retry) return fail(direct.error());
  return codex_cli_login(ctx, [&ctx](std::string_view bytes) {
    ctx.console.out(bytes);
    return ctx.console.flush_out().has_value();
  });
}

}  // namespace

Result<ExitStatus> run_add(Context& ctx, Args args) {
  // Whatever this run does, what an earlier one killed outright left behind goes first.
  remove_stale_codex_homes(ctx);
  auto choice = choose_provider(ctx, args);
  if (!choice) return fail(choice.error());
  if (*choice == AddChoice::Cancel) return 0;

  auto session = open_session(ctx);
  if (!session) return fail(session.error());
  if (!session->config.signed_in()) {
    if (auto signed_in = sign_in_with_browser(ctx, false, sign_in_server(ctx, session->config));
        !signed_in) {
      return fail(signed_in.error());
    }
  }

  const bool codex = *choice == AddChoice::Codex;
  ctx.console.out(
      fmt::format("Adding {}…\n", codex ? "Codex / ChatGPT Plus or Pro" : "OpenCode Go"));
  if (auto flushed = ctx.console.flush_out(); !flushed) return fail(flushed.error());

  FlowDisplay display(ctx.console);
  std::optional<SubscriptionCredential> credential;
  if (codex) {
    auto outcome = authorize_codex(ctx, display);
    if (!outcome) return fail(outcome.error());
    if (!outcome->credential) return outcome->stop_status;
    credential = std::move(*outcome->credential);
  } else {
    auto outcome = opencode_authorization(ctx, display);
    if (!outcome) return fail(outcome.error());
    credential = std::move(*outcome);
  }

  auto indicator =
      ProgressIndicator::start_immediately(ctx.console, "Uploading subscription to velmora");
  auto answer = upload_subscription(ctx, *session, to_json_value(*credential));
  indicator.stop();
  if (!answer) return fail(answer.error());
  ctx.console.out(answer->alreadyExists
                      ? "That subscription is already in velmora and is healthy.\n"
                      : "Subscription added.\n");
  return 0;
}

}  // namespace velmora
