#include "oauth/codex_cli_login.hpp"

#include <fmt/format.h>

#include <thread>

#include "oauth/outside_request.hpp"
#include "platform/base/environment.hpp"
#include "platform/files/files.hpp"
#include "platform/files/temporary_files.hpp"
#include "platform/process/pseudo_terminal.hpp"
#include "platform/process/signals/stop_signals.hpp"
#include "platform/text/json.hpp"
#include "platform/text/token_payload.hpp"

namespace velmora {
namespace {

using nlohmann::json;

constexpr std::uint16_t kRows = 30;
constexpr std::uint16_t kColumns = 100;
constexpr std::uint64_t kDefaultLifetimeMs = 3'600'000;
/// The file that marks a temporary Codex home as this program's, so that one left behind can be
/// told from the look-alike folders of other programs.
constexpr std::string_view kHomeMarker = ".velmora-codex-home";
/// A home unchanged for this long belongs to a login that no longer runs (a home whose login is
/// known to be gone is removed whatever its age).
constexpr std::chrono::hours kStaleHomeAge{1};
/// The status after an interrupt that no stop signal reported (Ctrl-C in a Windows console).
constexpr ExitStatus kInterruptedStatus = 130;

/// A non-empty string member of `tokens`.
std::optional<std::string> token_member(const json& tokens, const char* key) {
  auto text = json_read::string_at(tokens, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

/// `exp` × 1000 of the access token when it is a non-negative integer, else an hour from now.
std::uint64_t access_token_expiry(Context& ctx, std::string_view access_token) {
  const auto claims = decode_token_payload(access_token, PayloadBits::MustBeZero);
  if (claims && claims->is_object()) {
    const auto exp = claims->find("exp");
    if (exp != claims->end() && exp->is_number_unsigned()) {
      return expiry_at(exp->get<std::uint64_t>());
    }
  }
  return expiry_after(ctx.clock.wall_ms(), kDefaultLifetimeMs / 1000);
}

Result<SubscriptionCredential> read_login_result(Context& ctx, const std::string& home) {
  const std::string path = home + "/auth.json";
  // The Codex CLI writes a few kilobytes of tokens; anything far larger is not its file.
  constexpr std::size_t kMaxLoginResultBytes = std::size_t{1} << 20;
  auto text = read_file_if_exists(path, kMaxLoginResultBytes);
  if (!text) return fail(fmt::format("read Codex OAuth result: {}", text.error().text()));
  if (!*text) {
    return fail(fmt::format("read Codex OAuth result: {}", CommandError::io(ENOENT).text()));
  }
  auto result = parse_json(**text);
  if (!result) return fail(fmt::format("parse Codex OAuth result: {}", result.error().text()));
  const auto tokens = result->is_object() ? result->find("tokens") : result->end();
  if (!result->is_object() || tokens == result->end() || !tokens->is_object()) {
    return fail("Codex login returned incomplete OAuth tokens");
  }
  SubscriptionCredential credential;
  credential.provider = "codex";
  const std::pair<const char*, const char*> required[] = {{"access_token", "access token"},
                                                          {"refresh_token", "refresh token"},
                                                          {"id_token", "ID token"}};
  std::string values[3];
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = token_member(*tokens, required[i].first);
    if (!value) return fail(fmt::format("Codex login returned no {}", required[i].second));
    values[i] = std::move(*value);
  }
  credential.access_token = std::move(values[0]);
  credential.refresh_token = std::move(values[1]);
  credential.id_token = std::move(values[2]);

  const auto claims = decode_token_payload(*credential.id_token, PayloadBits::MustBeZero);
  if (!claims) return fail("invalid OpenAI ID token");
  auto account_id = json_read::string_at(*tokens, "account_id");
  if (!account_id) account_id = json_read::string_at(*claims, "chatgpt_account_id");
  if (!account_id) return fail("Codex login returned no account ID");
  auto email = json_read::string_at(*claims, "email");
  if (!email) return fail("Codex login returned no email");
  credential.account_id = std::move(*account_id);
  credential.email = std::move(*email);
  credential.expires_at = access_token_expiry(ctx, credential.access_token);
  return credential;
}

// A failed read ends the copying quietly, just as the end of the output does; whether the login
// worked is judged from the child's exit, not from here.
void copy_output(TerminalReader& reader, const TerminalOutput& output) {
  char buffer[8192];
  for (;;) {
    const auto n = reader.read(buffer, sizeof buffer);
    if (!n || *n == 0) return;
    if (!output(std::string_view(buffer, *n))) return;
  }
}

}  // namespace

std::string describe_exit(std::uint32_t code, const std::optional<std::string>& signal) {
  return fmt::format("ExitStatus {{ code: {}, signal: {} }}", code,
                     signal ? fmt::format("Some(\"{}\")", *signal) : std::string("None"));
}

void remove_stale_codex_homes(const Context& ctx) {
  remove_stale_marked_directories(ctx.env, kHomeMarker, kStaleHomeAge);
}

Result<CodexCliLoginOutcome> codex_cli_login(Context& ctx, const TerminalOutput& output) {
  // Caught for the whole flow, so that no ending of this program leaves Codex running or its
  // home (which receives an OpenAI refresh token) behind; made first, so it is undone last.
  StopSignals stop_signals;
  const auto stopped = [&](ExitStatus status) {
    return CodexCliLoginOutcome{std::nullopt, status};
  };
  auto home = TemporaryDirectory::create(ctx.env, kHomeMarker);
  if (!home) return fail(home.error());
  auto terminal = PseudoTerminal::open(kRows, kColumns);
  if (!terminal) return fail(fmt::format("open portable PTY: {}", terminal.error()));

  // Should this program be killed outright, the guard that ends the login removes the home.
  TerminalCommand command{"codex", {"login"}, {}, home->path()};
  for (auto& entry : ctx.env.all()) {
    // As the system compares names: on Windows an inherited `codex_home` is the same variable.
    if (!environment_names_equal(entry.first, "CODEX_HOME"))
      command.env.push_back(std::move(entry));
  }
  command.env.emplace_back("CODEX_HOME", home->path());
  if (auto started = (*terminal)->spawn(command); !started) {
    return fail(fmt::format("start Codex login: {}", started.error()));
  }
  auto reader = (*terminal)->reader();
  if (!reader) return fail(fmt::format("read portable PTY: {}", reader.error()));

  std::thread copier([reader = std::shared_ptr<TerminalReader>(std::move(*reader)), &output] {
    copy_output(*reader, output);
  });
  auto exit = (*terminal)->wait();
  (*terminal)->close();
  copier.join();
  if (!exit) return fail(fmt::format("wait for Codex login: {}", exit.error()));
  if (stop_signals.exit_status() != 0) return stopped(stop_signals.exit_status());
  if (exit->interrupted) return stopped(kInterruptedStatus);
  if (!exit->success()) {
    return fail(fmt::format("Codex login exited with {}", describe_exit(exit->code, exit->signal)));
  }
  auto credential = read_login_result(ctx, home->path());
  if (stop_signals.exit_status() != 0) return stopped(stop_signals.exit_status());
  if (!credential) return fail(credential.error());
  return CodexCliLoginOutcome{std::move(*credential), 0};
}

}  // namespace velmora
