#include <optional>
#include <string>
#include <vector>

#include "cli/handlers.hpp"
#include "cli/sign_in_commands.hpp"
#include "platform/text/text.hpp"
#include "tui/menus.hpp"

namespace velmora {
namespace {

constexpr std::string_view kLoginUsage =
    "usage: vl login [--server URL] [--no-browser|--device-auth|--code [code-or-URL]]";

/// The server option taken out of the arguments, and everything else in order.
struct LoginArgs {
  std::optional<std::string> server;
  std::vector<std::string> rest;
};

Result<LoginArgs> take_server_option(Args args) {
  LoginArgs parsed;
  // Both spellings go through this setter, so "--server a --server=b" is refused as a repeat too.
  auto set_server = [&parsed](std::string url) -> Result<void> {
    if (parsed.server) return fail("`--server` may only be supplied once");
    parsed.server = std::move(url);
    return {};
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--server") {
      if (i + 1 >= args.size() || !is_valid_utf8(args[i + 1])) {
        return fail("`--server` requires a URL");
      }
      // The increment consumes the URL, which would otherwise be taken as an argument of its own
      // and land in `rest`.
      if (auto set = set_server(args[++i]); !set) return fail(set.error());
    } else if (arg.starts_with("--server=")) {
      std::string url = arg.substr(9);
      if (url.empty()) return fail("`--server` requires a URL");
      if (auto set = set_server(std::move(url)); !set) return fail(set.error());
    } else {
      parsed.rest.push_back(arg);
    }
  }
  return parsed;
}

/// Asks "One-time code or magic link: " on standard output and reads the answer.
Result<std::string> ask_for_code(Console& console) {
  console.out("One-time code or magic link: ");
  // The prompt ends without a newline, so it is flushed before the read blocks; otherwise it might
  // not be visible yet.
  if (auto flushed = console.flush_out(); !flushed) return fail(flushed.error());
  auto line = console.read_line();
  if (!line) return fail(line.error());
  // A read that yields no line counts as an empty answer and meets the same refusal as blank
  // input.
  const std::string answer = line->value_or("");
  const auto code = trim_unicode_whitespace(answer);
  if (code.empty()) return fail("a sign-in code is required");
  return std::string(code);
}

Result<ExitStatus> finish(Result<void> outcome) {
  if (!outcome) return fail(outcome.error());
  return 0;
}

Result<ExitStatus> sign_in_with_asked_code(Context& ctx, const std::optional<std::string>& server) {
  auto code = ask_for_code(ctx.console);
  if (!code) return fail(code.error());
  return finish(sign_in_with_code(ctx, *code, server));
}

}  // namespace

// Signs the machine in by browser confirmation or by a one-time code.
Result<ExitStatus> run_login(Context& ctx, Args args) {
  auto parsed = take_server_option(args);
  if (!parsed) return fail(parsed.error());
  const auto& rest = parsed->rest;
  const auto& server = parsed->server;

  if (rest.empty()) {
    auto choice = sign_in_menu(ctx.console);
    if (!choice) return fail(choice.error());
    switch (*choice) {
      case SignInChoice::OpenBrowser:
        return finish(sign_in_with_browser(ctx, false, server));
      case SignInChoice::EnterCode:
        return sign_in_with_asked_code(ctx, server);
      case SignInChoice::Cancel:
        // Cancelling is a normal end, not a failure, so the status is 0.
        return 0;
    }
  }
  // Recognised only in first place: in "--no-browser --code" it reaches the loop below and gives
  // the usage message, as does "--code" with two values.
  if (rest.front() == "--code") {
    if (rest.size() == 1) return sign_in_with_asked_code(ctx, server);
    if (rest.size() == 2 && is_valid_utf8(rest[1]))
      return finish(sign_in_with_code(ctx, rest[1], server));
    return fail(std::string(kLoginUsage));
  }
  // The three flags are interchangeable and may be repeated, as each leads to the same call below.
  for (const auto& arg : rest) {
    if (arg != "--no-browser" && arg != "--device-auth" && arg != "--device") {
      return fail(std::string(kLoginUsage));
    }
  }
  return finish(sign_in_with_browser(ctx, true, server));
}

}  // namespace velmora
