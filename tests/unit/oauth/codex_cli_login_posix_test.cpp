#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "oauth/codex_cli_login.hpp"
#include "support/codex_login_run.hpp"
#include "support/jwt.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::make_jwt;

// A stand-in `codex`: it checks that it runs on a terminal of 30 rows and 100 columns, notes its
// CODEX_HOME and that directory's mode, then does what FAKE_MODE asks.
constexpr std::string_view kFakeCodex = R"sh(#!/bin/sh
echo "codex says hello"
[ -t 0 ] && [ -t 1 ] || exit 3
[ "$(stty size)" = "30 100" ] || exit 4
printf '%s\n%s\n' "$CODEX_HOME" "$(stat -c %a "$CODEX_HOME")" > "$FAKE_RECORD"
case "$FAKE_MODE" in
  exit1) exit 1 ;;
  term) kill -TERM $$ ;;
  hang) sleep 30 ;;
esac
if [ -f "$FAKE_AUTH" ]; then cp "$FAKE_AUTH" "$CODEX_HOME/auth.json"; fi
)sh";

// The context t, output, stop_status and run() come from CodexLoginRun. GoogleTest builds a new
// fixture for each test, so changes to the environment end with the test but carry over between
// the cases of a loop inside one.
class CodexCliLoginTest : public ::testing::Test, protected testing::CodexLoginRun {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(tmp());
    testing::write_file(bin() + "/codex", kFakeCodex, 0755);
    // bin() comes first so that an installed codex cannot win; the system folders stay because the
    // script calls stty, stat, cp and sleep.
    t.env.set("PATH", bin() + ":/usr/bin:/bin");
    t.env.set("TMPDIR", tmp());
    t.env.set("FAKE_RECORD", t.dir.file("record"));
    t.env.set("FAKE_AUTH", t.dir.file("auth.json"));
    // If this inherited value reached the login, the record would name it and the prefix check in
    // expect_home_removed would fail.
    t.env.set("CODEX_HOME", "/must/not/be/used");
  }

  std::string bin() const { return t.dir.file("bin"); }
  std::string tmp() const { return t.dir.file("tmp"); }

  void write_auth(const json& auth) { testing::write_file(t.dir.file("auth.json"), auth.dump()); }

  // Builds a complete auth file, then applies `extra`: null removes a key and any other value
  // replaces it. So {"account_id", nullptr} leaves only the ID token's claim-acct, while
  // {"account_id", ""} keeps an empty string in the file.
  static json tokens(json extra = json::object()) {
    json tokens = {{"access_token", make_jwt({{"exp", 1'800'000'000}})},
                   {"refresh_token", "rt"},
                   {"id_token",
                    make_jwt({{"email", "pat@example.com"}, {"chatgpt_account_id", "claim-acct"}})},
                   {"account_id", "file-acct"}};
    for (auto& [key, value] : extra.items()) {
      if (value.is_null()) {
        tokens.erase(key);
      } else {
        tokens[key] = value;
      }
    }
    return {{"tokens", tokens}};
  }

  /// The temporary home the fake recorded, and that nothing is left in the temporary folder.
  void expect_home_removed() {
    const std::string record = testing::read_file(t.dir.file("record"));
    // A failed ASSERT leaves only this method; the calling test goes on.
    ASSERT_FALSE(record.empty());
    const std::string home = record.substr(0, record.find('\n'));
    EXPECT_TRUE(home.starts_with(tmp() + "/.tmp")) << home;
    // The 11 characters are "/.tmp" (5) and a suffix of 6.
    EXPECT_EQ(home.size(), tmp().size() + 11);
    // The record's second line is the directory's mode: only the owner may enter the folder that
    // receives the tokens.
    EXPECT_EQ(record.substr(record.find('\n') + 1), "700\n");
    EXPECT_FALSE(testing::exists(home));
    EXPECT_TRUE(std::filesystem::is_empty(tmp()));
  }
};

TEST_F(CodexCliLoginTest, ReadsTheTokensCodexWrote) {
  write_auth(tokens());
  auto credential = run();
  ASSERT_TRUE(credential) << credential.error().text();
  // Two layers are checked: the outer one holds an error, the inner one is empty when the login
  // was interrupted.
  ASSERT_TRUE(*credential);
  const auto& c = **credential;
  EXPECT_EQ(c.provider, "codex");
  EXPECT_EQ(c.refresh_token, "rt");
  EXPECT_EQ(c.account_id, "file-acct");
  EXPECT_EQ(c.email, "pat@example.com");
  // The token's exp is in seconds, the credential's expiry in milliseconds: 1'800'000'000 becomes
  // 1'800'000'000'000.
  EXPECT_EQ(c.expires_at, 1'800'000'000'000u);
  EXPECT_FALSE(c.has_organization_keys);
  EXPECT_NE(output.find("codex says hello"), std::string::npos) << output;
  expect_home_removed();
}

// The file's account_id wins whenever it is a string, even an empty one; without it the ID token's
// top-level claim is used. An ID inside the namespace claim does not count here, so that case ends
// in "no account ID".
TEST_F(CodexCliLoginTest, ResultFileRules) {
  const std::string ns = "https://api.openai.com/auth";
  const struct {
    json auth;
    std::string message;  // empty: success
    std::string account_id;
  } cases[] = {
      {tokens({{"access_token", ""}}), "Codex login returned no access token", ""},
      {tokens({{"refresh_token", ""}}), "Codex login returned no refresh token", ""},
      {tokens({{"id_token", nullptr}}), "Codex login returned no ID token", ""},
      {tokens({{"id_token", "opaque"}}), "invalid OpenAI ID token", ""},
      {json{{"tokens", "x"}}, "Codex login returned incomplete OAuth tokens", ""},
      {json::array(), "Codex login returned incomplete OAuth tokens", ""},
      {tokens({{"account_id", nullptr}}), "", "claim-acct"},
      {tokens({{"account_id", ""}}), "", ""},  // an empty string still counts
      {tokens({{"account_id", nullptr},
               {"id_token", make_jwt({{"email", "e"}, {ns, {{"chatgpt_account_id", "inner"}}}})}}),
       "Codex login returned no account ID", ""},
      {tokens({{"id_token", make_jwt({{"chatgpt_account_id", "x"}})}}),
       "Codex login returned no email", ""},
  };
  for (const auto& c : cases) {
    write_auth(c.auth);
    auto result = run();
    if (c.message.empty()) {
      ASSERT_TRUE(result && *result) << c.auth.dump();
      EXPECT_EQ((*result)->account_id, c.account_id);
    } else {
      ASSERT_FALSE(result) << c.auth.dump();
      EXPECT_EQ(result.error().text(), c.message);
    }
    expect_home_removed();
  }
}

TEST_F(CodexCliLoginTest, AccessTokenWithoutUsableExpiryLastsAnHour) {
  // In turn: not a JWT, a negative exp, a fractional exp, and no exp at all.
  for (const std::string& access : {std::string("opaque-token"), make_jwt({{"exp", -5}}),
                                    make_jwt({{"exp", 1.5}}), make_jwt({{"sub", "x"}})}) {
    write_auth(tokens({{"access_token", access}}));
    auto result = run();
    ASSERT_TRUE(result && *result) << access;
    // The comparison is exact, so the test clock must show the same time during the run and after
    // it.
    EXPECT_EQ((*result)->expires_at, static_cast<std::uint64_t>(t.clock.wall_ms()) + 3'600'000u);
  }
}

TEST_F(CodexCliLoginTest, FailedLoginsAndBrokenResults) {
  // exit1 and term end the script before it copies the auth file, so their "{}" is never read. The
  // brackets of the last case are balanced, which leaves the nesting limit as the reason for
  // refusal.
  const struct {
    std::string mode;
    std::string auth;
    std::string message;
  } cases[] = {
      {"exit1", "{}", "Codex login exited with ExitStatus { code: 1, signal: None }"},
      {"term", "{}", R"(Codex login exited with ExitStatus { code: 1, signal: Some("SIGTERM") })"},
      {"", "{not json",
       "parse Codex OAuth result: parse error at line 1, column 3: syntax error while parsing "
       "object key - invalid literal; last read: '{no'; expected string literal"},
      {"", std::string(100'000, '[') + std::string(100'000, ']'),
       "parse Codex OAuth result: nesting deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    t.env.set("FAKE_MODE", c.mode);
    testing::write_file(t.dir.file("auth.json"), c.auth);
    auto result = run();
    ASSERT_FALSE(result) << c.mode;
    EXPECT_TRUE(result.error().text().starts_with(c.message)) << result.error().text();
    expect_home_removed();
  }

  // No auth.json at all.
  t.env.set("FAKE_MODE", "");
  // The script's final `if` finds no file and still ends with status 0, so the login itself
  // succeeds and reading its result is what fails.
  t.env.set("FAKE_AUTH", t.dir.file("missing"));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "read Codex OAuth result: No such file or directory (os error 2)");
}

TEST_F(CodexCliLoginTest, MissingProgramFailsToStart) {
  t.env.set("PATH", t.dir.file("nowhere"));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "start Codex login: No such file or directory (os error 2)");
  // No program ran, so there is no record to read and the folder is checked directly.
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

TEST_F(CodexCliLoginTest, InterruptEndsTheLoginAndRemovesItsHome) {
  t.env.set("FAKE_MODE", "hang");
  write_auth(tokens());
  std::thread interrupter([this] {
    // The script writes the record before it looks at FAKE_MODE, so the file shows that the login
    // is running; the pause after it lets the script reach its sleep.
    while (!testing::exists(t.dir.file("record"))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(::getpid(), SIGINT);
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = run();
  // Joined before the first ASSERT, which could return from the test and destroy a joinable
  // thread, ending the whole program.
  interrupter.join();
  ASSERT_TRUE(result) << result.error().text();
  // An interrupt is not an error: the result holds an empty optional, and stop_status carries 128
  // + 2 = 130.
  EXPECT_FALSE(*result);
  EXPECT_EQ(stop_status, 128u + SIGINT);
  // Well under the script's 30 seconds of sleep, so the login was cut short rather than waited
  // for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  expect_home_removed();
}

TEST_F(CodexCliLoginTest, TheLoginDiesWithVlWhateverItIgnores) {
  // The login's own process group is ended by a guard when vl dies; this is the other half, the
  // kernel's signal to the login itself, read by a stand-in that asks for it.
#if !defined(__linux__)
  GTEST_SKIP() << "only Linux sends a signal when a parent dies";
#endif
  // The script has to go first, since create_symlink fails on a path that exists.
  std::filesystem::remove(bin() + "/codex");
  std::filesystem::create_symlink(VELMORA_FAKE_DEATH_SIGNAL_PATH, bin() + "/codex");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(testing::read_file(t.dir.file("record")), std::to_string(SIGKILL) + "\n");
}

}  // namespace
}  // namespace velmora
