#include "cli/dispatch.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "cli/completion_values.hpp"
#include "platform/text/printable_text.hpp"
#include "platform/text/text.hpp"

namespace velmora {

// Written by hand, not generated from the command table, so a new command must be added in both
// places. The aliases `account`, `rm`, `team` and `organization` work without being listed here.
const std::string_view kHelpText =
    "velmora - route Codex/Claude Code traffic across multiple ChatGPT Pro/Claude Max/OpenCode "
    "subscriptions and API keys.\n"
    "\n"
    "Usage:\n"
    "  vl                            Show account usage across velmora\n"
    "  vl codex [arguments...]       Run Codex through velmora\n"
    "  vl opencode [arguments...]    Run OpenCode through velmora\n"
    "  vl pi [arguments...]          Run Pi through velmora (experimental)\n"
    "  vl naked [arguments...]       Run the real Codex without velmora\n"
    "  vl direct [arguments...]      Alias for `vl naked`\n"
    "  vl add                        Add a subscription interactively\n"
    "  vl add codex                  Add ChatGPT Plus or Pro\n"
    "  vl add opencode               Add OpenCode Go\n"
    "  vl remove [account] [--yes]   Remove a subscription\n"
    "  vl login | logout             Manage this machine's velmora login\n"
    "  vl login --server <URL>        Sign in to a self-hosted velmora server\n"
    "  vl login --code [code|URL]    Sign in without opening a local browser\n"
    "  vl org current                Show the active organization\n"
    "  vl org list                   List available organizations\n"
    "  vl org switch <name-or-id>    Switch organization and renew routing access\n"
    "  vl accounts                   List shared subscriptions and usage\n"
    "  vl usage                      Show subscription usage\n"
    "  vl upgrade                    Open orvane pricing\n"
    "  vl doctor                     Diagnose velmora\n"
    "\n"
    "The long command name `velmora` supports the same interface.\n";

namespace {

struct CommandEntry {
  std::string_view word;
  Handler handler;
};

constexpr std::array<CommandEntry, 19> kCommands{{
    {"usage", run_usage},
    {"account", run_usage},
    {"accounts", run_usage},
    {"codex", run_codex},
    {"naked", run_naked},
    {"direct", run_naked},
    {"opencode", run_opencode},
    {"pi", run_pi},
    {"add", run_add},
    {"remove", run_remove},
    {"rm", run_remove},
    {"login", run_login},
    {"logout", run_logout},
    {"org", run_org},
    {"team", run_org},
    {"organization", run_org},
    {"doctor", run_doctor},
    {"upgrade", run_upgrade},
    // Hidden: the launched agents run it to renew their route token.
    {kRouteTokenWord, run_route_token},
}};

bool is_help(std::string_view word) { return word == "-h" || word == "--help" || word == "help"; }
bool is_version(std::string_view word) {
  return word == "-V" || word == "--version" || word == "version";
}

Result<ExitStatus> dispatch(Context& ctx, std::span<const std::string> args) {
  // The shell completions ask through the environment, whatever the command line holds.
  if (auto answered = answer_completion_request(ctx)) return *answered;
  if (args.empty() || !is_valid_utf8(args[0])) return run_usage(ctx, {});
  const std::string_view word = args[0];
  if (is_help(word)) {
    ctx.console.out(kHelpText);
    return 0;
  }
  if (is_version(word)) {
    ctx.console.out("velmora " + ctx.settings.version + "\n");
    return 0;
  }
  for (const auto& entry : kCommands) {
    if (entry.word == word) return entry.handler(ctx, args.subspan(1));
  }
  return fail("unknown velmora command `" + std::string(word) +
              "`; run Codex explicitly with `vl codex [arguments...]`");
}

}  // namespace

ExitStatus run_command_line(Context& ctx, std::span<const std::string> args) {
  const Result<ExitStatus> outcome = dispatch(ctx, args);
  // Flushed even after a failure, so output the command had already produced comes before the
  // error message.
  const Result<void> flushed = ctx.console.flush_out();
  // A handler's own nonzero status, such as 1 from `run_doctor`, passes through without a message.
  // A failed flush turns even a successful command into status 1.
  if (outcome && flushed) return *outcome;
  // If both failed, the command's error is reported and the flush error is dropped.
  const CommandError& error = outcome ? flushed.error() : outcome.error();
  // An error may carry a server's words; nothing in it may reach the terminal as a control.
  ctx.console.err("vl: " + printable_text(error.text()) + "\n");
  return 1;
}

CommandError unavailable_command(std::string_view word) {
  return CommandError::message("`vl " + std::string(word) + "` is not available in this build");
}

}  // namespace velmora
