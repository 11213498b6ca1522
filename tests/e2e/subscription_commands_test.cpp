#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "oauth/openai_authorization.hpp"
#include "platform/files/files.hpp"
#include "platform/net/loopback/loopback_server.hpp"
#include "platform/text/token_payload.hpp"
#include "support/codex_ports_lock.hpp"
#include "support/devserver.hpp"
#include "support/jwt.hpp"
#include "support/pty.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::DevServer;
using testing::ProcessResult;
using namespace std::chrono_literals;

/// A machine signed in to the stand-in, whose browser is the script that follows redirects and
/// whose authorization parties are the stand-in's.
class SubscriptionCommands : public ::testing::Test {
 protected:
  // First, so that it is given up after the stand-in stops.
  std::optional<testing::CodexPortsLock> ports;
  void SetUp() override {
    env = {{"VELMORA_DATA_DIR", dir.path()},
           {"NO_COLOR", "1"},
           {"PATH", "/usr/bin:/bin"},
           {"BROWSER", std::string(VELMORA_SOURCE_DIR) + "/scripts/browser"},
           {"VELMORA_OPENAI_AUTH_URL", server.url() + "/openai-auth"},
           {"VELMORA_OPENCODE_URL", server.url() + "/opencode"}};
    const auto login = vl({"login", "--server", server.url(), "--code", "demo"});
    ASSERT_EQ(login.status, 0) << login.err;
    // The sign-in above sends requests of its own. Dropping them here lets a test require an empty
    // log, or count uploads from zero.
    server.clear_requests();
  }

  /// For a test whose `vl add codex` listens on the fixed Codex ports: takes the machine-wide lock
  /// on them, then the reason to skip when another program holds both.
  std::optional<std::string> take_codex_ports() {
    ports.emplace();
    for (const std::uint16_t port : kCodexCallbackPorts) {
      if (LoopbackServer::listen(port)) return std::nullopt;
    }
    return "another program holds ports 1455 and 1457, which `vl add codex` listens on";
  }

  // Reads `env` at the moment of the call, so an edit made by a test reaches the runs that follow
  // it but not earlier ones. `input` holds the answers to prompts; by default there are none.
  ProcessResult vl(std::vector<std::string> args, std::string input = {}) const {
    return testing::run_vl(std::move(args), env, std::move(input));
  }

  /// The bodies of the uploads the service received.
  std::vector<std::string> uploads() {
    std::vector<std::string> bodies;
    for (const auto& entry : server.request_log()) {
      // Listing the accounts uses the same path with GET, so the method has to be checked as well.
      // Only requests since the last `clear_requests` are seen.
      if (entry["method"] == "POST" && entry["path"] == "/api/velmora/accounts") {
        bodies.push_back(entry["body"].get<std::string>());
      }
    }
    return bodies;
  }

  json config() const {
    // With exceptions turned off, a malformed file gives a discarded value instead of throwing, so
    // the comparison in the test fails rather than the parse.
    return json::parse(testing::read_file(dir.path() + "/velmora/config.json"), nullptr, false);
  }

  // Members are built in this order and destroyed in reverse. `SetUp` takes the data directory and
  // the server's address from the first two to fill `env`.
  testing::TempDir dir;
  DevServer server;
  std::map<std::string, std::string> env;
};

TEST_F(SubscriptionCommands, AddCodexThroughTheBrowserAndUpload) {
  if (const auto held = take_codex_ports()) GTEST_SKIP() << *held;
  const auto added = vl({"add", "codex"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "");
  const std::string prefix =
      "Adding Codex / ChatGPT Plus or Pro…\n"
      "Opening OpenAI authorization in your browser…\n  " +
      server.url() + "/openai-auth/oauth/authorize?response_type=code&";
  EXPECT_TRUE(added.out.starts_with(prefix)) << added.out;
  EXPECT_TRUE(added.out.ends_with("\nSubscription added.\n")) << added.out;
  EXPECT_EQ(added.out.find('+'), std::string::npos);

  const auto bodies = uploads();
  ASSERT_EQ(bodies.size(), 1u);
  const json credential = json::parse(bodies[0]);
  // The body is the compact record, keys in byte order, exactly the Codex keys.
  EXPECT_EQ(credential.dump(), bodies[0]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : credential.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"accessToken", "accountId", "email", "expiresAt",
                                            "idToken", "provider", "refreshToken"}));
  EXPECT_EQ(credential["provider"], "codex");
  EXPECT_TRUE(credential["expiresAt"].is_number_unsigned());
  const auto claims =
      decode_token_payload(credential["idToken"].get<std::string>(), PayloadBits::MustBeZero);
  ASSERT_TRUE(claims);
  EXPECT_EQ(credential["accountId"], (*claims)["chatgpt_account_id"]);
  EXPECT_EQ(credential["email"], (*claims)["email"]);

  const auto report = vl({"accounts"});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find(credential["email"].get<std::string>()), std::string::npos)
      << report.out;
}

TEST_F(SubscriptionCommands, AddOpenCodeGoWithTheDeviceCode) {
  const auto added = vl({"add", "go"});
  ASSERT_EQ(added.status, 0) << added.err;
  // The code differs from run to run as far as this test is concerned, so the expected address
  // ends just before it.
  const std::string page = server.url() + "/opencode/device?code=";
  EXPECT_TRUE(added.out.starts_with("Adding OpenCode Go…\nAuthorize OpenCode Go:\n  " + page))
      << added.out;
  EXPECT_NE(added.out.find("\nCode: "), std::string::npos);
  EXPECT_TRUE(added.out.ends_with("\nSubscription added.\n")) << added.out;
  const auto bodies = uploads();
  ASSERT_EQ(bodies.size(), 1u);
  const json credential = json::parse(bodies[0]);
  EXPECT_EQ(credential["provider"], "opencode-go");
  EXPECT_TRUE(credential["orgId"].is_string());
  EXPECT_EQ(credential["orgName"], "Go team");
  EXPECT_FALSE(credential.contains("idToken"));
}

TEST_F(SubscriptionCommands, AlreadyPresentSubscriptionIsStillSuccess) {
  // Replaces the upload's reply with one that reports a duplicate. The command must then print a
  // different closing line but still exit with 0.
  server.inject("POST", "/api/velmora/accounts", 200, R"({"id":"acc-x","alreadyExists":true})");
  const auto added = vl({"add", "opencode"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(added.out.ends_with("\nThat subscription is already in velmora and is healthy.\n"))
      << added.out;
}

TEST_F(SubscriptionCommands, ArgumentErrorsContactNothing) {
  // Provider names are case-sensitive, so `Codex` gets the usage text. A bare `add` is well
  // formed, but choosing from a menu needs a terminal, which these runs lack.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"add", "Codex"}, "vl: usage: vl add [codex|opencode]\n"},
      {{"add", "codex", "extra"}, "vl: usage: vl add [codex|opencode]\n"},
      {{"add"},
       "vl: `vl add` needs an interactive terminal; use `vl add codex` or `vl add opencode`\n"},
      {{"remove", "-f"}, "vl: usage: vl remove [account-id-or-label] [--yes]\n"},
      {{"rm", "a", "b"}, "vl: usage: vl remove [account-id-or-label] [--yes]\n"},
  };
  for (const auto& c : cases) {
    const auto result = vl(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
  }
  // `cancel` is accepted as a choice: it does nothing, prints nothing and succeeds, although the
  // usage text does not list it.
  const auto cancelled = vl({"add", "cancel"});
  EXPECT_EQ(cancelled.status, 0);
  EXPECT_EQ(cancelled.out, "");
  // Checked once after all the runs, so a request from any row or from the cancelled run fails it.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SubscriptionCommands, RemoveBySelector) {
  // Row order matters. The second row removes `home-plus` by label, with the flag before the
  // selector, and the third repeats it to show that it is gone. `Work-Pro` finds nothing because
  // labels match by exact case.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"remove", "acc-old", "--yes"}, 0, "Subscription removed.\n", ""},
      {{"rm", "--yes", "home-plus"}, 0, "Subscription removed.\n", ""},
      {{"remove", "home-plus", "--yes"},
       1,
       "",
       "vl: no subscription matches `home-plus`; run `vl accounts`\n"},
      {{"remove", "Work-Pro", "--yes"},
       1,
       "",
       "vl: no subscription matches `Work-Pro`; run `vl accounts`\n"},
      // Without --yes and without a terminal the question cannot be asked.
      {{"remove", "work-pro"},
       1,
       "",
       "vl: refusing non-interactive removal; run this command in a terminal\n"},
      {{"remove"},
       1,
       "",
       "vl: `vl remove` needs an interactive terminal; pass an account ID or exact label\n"},
  };
  for (const auto& c : cases) {
    const auto result = vl(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[1];
    EXPECT_EQ(result.out, c.out) << c.args[1];
    EXPECT_EQ(result.err, c.err) << c.args[1];
  }
  // The refused and unmatched removals must have changed nothing, so `work-pro` is still listed
  // while `home-plus` is not.
  const auto report = vl({"accounts"});
  EXPECT_EQ(report.out.find("home-plus"), std::string::npos);
  EXPECT_NE(report.out.find("work-pro"), std::string::npos);
}

TEST_F(SubscriptionCommands, AmbiguousSelectorAndEmptyList) {
  // `Team-A` is the label of the first account and the ID of the second. Neither kind of match
  // takes precedence, so the command refuses to choose, even with `--yes`.
  server.inject("GET", "/api/velmora/accounts", 200,
                R"({"accounts":[{"id":"a1","label":"Team-A","provider":"codex"},)"
                R"({"id":"Team-A","label":"other","provider":"codex"}]})");
  const auto ambiguous = vl({"remove", "Team-A", "--yes"});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_EQ(ambiguous.err, "vl: more than one subscription matches `Team-A`; use its account ID\n");

  server.inject("GET", "/api/velmora/accounts", 200, R"({"accounts":[]})");
  // An empty list is reported before the selector is matched or confirmation is demanded, so this
  // succeeds without `--yes`.
  const auto empty = vl({"remove", "anything"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "No subscriptions to remove.\n");
}

TEST_F(SubscriptionCommands, RemovalQuestionShowsTheLabelCleaned) {
  // A label from the server that would set the terminal's title and clear its screen.
  server.inject(
      "GET", "/api/velmora/accounts", 200,
      json{{"accounts",
            {{{"id", "a1"}, {"label", "x\x1b]0;owned\x07\x1b[2Jy"}, {"provider", "codex"}}}}}
          .dump());
  testing::Pty pty(24, 200);
  ASSERT_TRUE(pty.ok());
  pty.start_reader();
  testing::PtyChild removing(pty, testing::vl_path(), {"remove", "a1"}, env);
  ASSERT_TRUE(removing.started());
  const std::string fffd = "\xEF\xBF\xBD";
  ASSERT_TRUE(pty.wait_for("Remove x" + fffd + "]0;owned" + fffd + fffd + "[2Jy? [y/N] ", 10s))
      << pty.output();
  EXPECT_EQ(pty.output().find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(pty.output().find("\x1b[2J"), std::string::npos);
  pty.write("n\n");
  EXPECT_EQ(removing.wait(10s), 0) << pty.output();
  EXPECT_TRUE(pty.wait_for("Removal cancelled.\r\n", 5s)) << pty.output();
  for (const auto& request : server.requests()) {
    EXPECT_FALSE(request.starts_with("DELETE ")) << request;
  }
}

TEST_F(SubscriptionCommands, LastRemovalClearsTheRouteSessionAndAddSignsInAgain) {
  const json before = config();
  for (const std::string id : {"acc-work-pro", "acc-home-plus", "acc-old"}) {
    ASSERT_EQ(vl({"remove", id, "--yes"}).status, 0);
  }
  const auto last = vl({"remove", "go-team", "--yes"});
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(last.out, "Subscription removed. Sign in again before adding another subscription.\n");
  // Starting from the earlier configuration and blanking just three fields means that any other
  // changed, added or lost field fails the comparison.
  json expected = before;
  expected["routeToken"] = "";
  expected["routeTokenExpiresAt"] = "";
  expected["openaiBaseUrl"] = "";
  // Every service call renews the provider's access token; everything else stays.
  json after = config();
  EXPECT_FALSE(after["stackAccessToken"].get<std::string>().empty());
  // The token's value may differ between the two snapshots, so it is taken out of both after
  // checking that it is not empty.
  after.erase("stackAccessToken");
  expected.erase("stackAccessToken");
  EXPECT_EQ(after, expected);

  // Signed out now; the next add signs in again to the same self-hosted server, in the browser.
  server.clear_requests();
  const auto added = vl({"add", "opencode"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(config()["apiUrl"], server.url());
  EXPECT_FALSE(config()["routeToken"].get<std::string>().empty());
  EXPECT_TRUE(added.out.ends_with("\nSubscription added.\n")) << added.out;
  EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(SubscriptionCommands, FailedDirectAuthorizationOffersTheCodexCli) {
  if (const auto held = take_codex_ports()) GTEST_SKIP() << *held;
  // A stand-in `codex` that writes the login result into its CODEX_HOME.
  const json auth = {{"tokens",
                      {{"access_token", "opaque-access"},
                       {"refresh_token", "cli-refresh"},
                       {"id_token", testing::make_jwt({{"email", "cli@example.com"},
                                                       {"chatgpt_account_id", "cli-acct"}})}}}};
  testing::write_file(dir.file("auth.json"), auth.dump());
  std::filesystem::create_directories(dir.file("bin"));
  testing::write_file(dir.file("bin/codex"),
                      "#!/bin/sh\necho \"codex: $1\"\ncp \"" + dir.file("auth.json") +
                          "\" \"$CODEX_HOME/auth.json\"\n",
                      0755);
  env["PATH"] = dir.file("bin") + ":/usr/bin:/bin";

  const std::string failure =
      "Direct OpenAI authentication failed: exchange OpenAI authorization: HTTP 500 Internal "
      "Server Error\nRetry through the official Codex CLI in a portable PTY? [y/N] ";
  const struct {
    std::string answer;
    bool retried;
  } cases[] = {{"no\n", false}, {"", false}, {"  YES \n", true}};
  for (const auto& c : cases) {
    server.clear_requests();
    server.inject("POST", "/openai-auth/oauth/token", 500, "{}");
    const auto added = vl({"add", "codex"}, c.answer);
    EXPECT_EQ(added.err.substr(0, failure.size()), failure) << added.err;
    if (!c.retried) {
      EXPECT_EQ(added.status, 1);
      EXPECT_TRUE(added.err.ends_with(
          "vl: exchange OpenAI authorization: HTTP 500 Internal Server Error\n"))
          << added.err;
      EXPECT_TRUE(uploads().empty());
      continue;
    }
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("codex: login"), std::string::npos) << added.out;
    EXPECT_TRUE(added.out.ends_with("Subscription added.\n")) << added.out;
    const auto bodies = uploads();
    ASSERT_EQ(bodies.size(), 1u);
    const json credential = json::parse(bodies[0]);
    EXPECT_EQ(credential["accountId"], "cli-acct");
    EXPECT_EQ(credential["refreshToken"], "cli-refresh");
  }
}

/// The authorization URL that `vl add codex` printed on a terminal (lines end in "\r\n" there).
std::string printed_authorization_url(const std::string& output) {
  const std::string lead = "Opening OpenAI authorization in your browser…\r\n  ";
  const auto at = output.find(lead);
  if (at == std::string::npos) return "";
  const auto start = at + lead.size();
  return output.substr(start, output.find("\r\n", start) - start);
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(SubscriptionCommands, AddCodexOverSshTakesTheAddressPastedIntoTheTerminal) {
  if (const auto held = take_codex_ports()) GTEST_SKIP() << *held;
  env.erase("BROWSER");
  env["SSH_CONNECTION"] = "203.0.113.9 50022 10.0.0.2 22";
  env["SSH_TTY"] = "/dev/pts/7";
  const std::string hint =
      "No browser can open here: open the address above in any browser, then\r\n"
      "paste here the address it ends on (even if that page fails to load).\r\n";
  for (const bool right_state : {true, false}) {
    server.clear_requests();
    testing::Pty pty(24, 200);
    ASSERT_TRUE(pty.ok());
    pty.start_reader();
    testing::PtyChild added(pty, testing::vl_path(), {"add", "codex"}, env);
    ASSERT_TRUE(added.started());
    ASSERT_TRUE(pty.wait_for(hint, 10s)) << pty.output();

    // The browser on the user's own machine: the stand-in's consent sends it to the callback
    // address, which is on this machine and never loads there.
    const std::string url = printed_authorization_url(pty.output());
    ASSERT_TRUE(url.starts_with(server.url())) << pty.output();
    httplib::Client browser(server.url());
    const auto consent = browser.Get(url.substr(server.url().size()));
    ASSERT_TRUE(consent);
    ASSERT_EQ(consent->status, 302);
    std::string address = consent->get_header_value("Location");
    ASSERT_NE(address.find("/auth/callback?code="), std::string::npos) << address;
    if (!right_state) address = address.substr(0, address.find("&state=")) + "&state=wrong";

    // The wait is shown once, on a line of its own above the typing, and never redrawn.
    const std::string waiting = "\r\u280B Waiting for OpenAI authorization\u2026\r\n";
    ASSERT_TRUE(pty.wait_for(hint + waiting, 5s)) << pty.output();
    std::this_thread::sleep_for(400ms);  // five frames' time
    // A line that is not the address is answered below it, and the wait shown again.
    const std::size_t typed_at = pty.output().size();
    pty.write("where does it go?\n");
    ASSERT_TRUE(
        pty.wait_for("where does it go?\r\nNot the callback address: paste the address the "
                     "browser ended on, beginning with http://localhost:1455/auth/callback"
                     "\r\n" +
                         waiting,
                     5s, typed_at))
        << pty.output();
    pty.write("\x1b[200~" + address + "\x1b[201~\n");
    if (right_state) {
      ASSERT_EQ(added.wait(30s), 0) << pty.output();
      EXPECT_TRUE(pty.wait_for("Subscription added.\r\n", 5s)) << pty.output();
      EXPECT_EQ(uploads().size(), 1u);
    } else {
      ASSERT_TRUE(
          pty.wait_for("Direct OpenAI authentication failed: OpenAI returned an invalid "
                       "OAuth state\r\nRetry through the official Codex CLI in a "
                       "portable PTY? [y/N] ",
                       30s))
          << pty.output();
      // The question reads the terminal itself: the wait has stopped reading it.
      pty.write("\n");
      ASSERT_EQ(added.wait(10s), 1) << pty.output();
      EXPECT_TRUE(pty.wait_for("vl: OpenAI returned an invalid OAuth state\r\n", 5s))
          << pty.output();
      for (const auto& request : server.requests()) {
        EXPECT_NE(request, "POST /openai-auth/oauth/token");
      }
      EXPECT_TRUE(uploads().empty());
    }
    EXPECT_EQ(count_of(pty.output(), "No browser can open here"), 1u);
    EXPECT_EQ(count_of(pty.output(), "\u2819 Waiting"), 0u) << "redrawn over the typing";
    EXPECT_EQ(count_of(pty.output(), "Waiting for OpenAI"), 2u) << pty.output();
    EXPECT_TRUE(testing::in_cooked_mode(pty.slave()));
  }
}

// Over SSH without a terminal nothing can be pasted: the hint says how to get one or how to
// forward the port, and once the session is gone (its standard input closed) `vl` ends and the
// callback port is free again. A script's closed input on this machine is no session: it waits.
TEST_F(SubscriptionCommands, AddCodexOverSshWithoutATerminalEndsWithItsSession) {
  if (const auto held = take_codex_ports()) GTEST_SKIP() << *held;
  env.erase("BROWSER");
  auto ssh = env;
  ssh["SSH_CONNECTION"] = "203.0.113.9 50022 10.0.0.2 22";
  testing::ProcessOptions options;
  options.args = {"add", "codex"};
  options.env = ssh;
  options.timeout = 20s;
  auto added = testing::run_process(testing::vl_path(), options);
  EXPECT_EQ(added.status, 1);
  EXPECT_LT(added.elapsed, 5s);
  EXPECT_NE(added.err.find("No browser can open here: open the address above in any browser.\n"
                           "Nothing can be pasted without a terminal: run the command again with "
                           "`ssh -t`, or\nforward the port (`ssh -L 1455:127.0.0.1:1455 host`)"),
            std::string::npos)
      << added.err;
  EXPECT_TRUE(LoopbackServer::listen(1455)) << "the callback port is still taken";

  // The same on this machine, input closed as `</dev/null` would: the wait goes on.
  options.env = env;
  options.timeout = 2500ms;
  added = testing::run_process(testing::vl_path(), options);
  EXPECT_EQ(added.status, 128 + SIGKILL) << added.err;
  EXPECT_EQ(added.err.find("Nothing can be pasted"), std::string::npos) << added.err;
}

TEST_F(SubscriptionCommands, AddCodexOnATerminalWithABrowserSaysNothingOfPasting) {
  if (const auto held = take_codex_ports()) GTEST_SKIP() << *held;
  testing::Pty pty(24, 200);
  ASSERT_TRUE(pty.ok());
  pty.start_reader();
  testing::PtyChild added(pty, testing::vl_path(), {"add", "codex"}, env);
  ASSERT_EQ(added.wait(30s), 0) << pty.output();
  ASSERT_TRUE(pty.wait_for("Subscription added.\r\n", 5s)) << pty.output();
  EXPECT_EQ(pty.output().find("No browser"), std::string::npos) << pty.output();
  EXPECT_EQ(uploads().size(), 1u);
}

/// How many processes of process group `group` are alive (zombies waiting to be reaped by
/// whoever inherited them do not count).
int live_members(pid_t group) {
  int live = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    // Skips entries of `/proc` that are not processes, and processes that ended after the
    // directory was listed.
    if (!std::getline(stat, text)) continue;
    // "pid (name) state ppid pgrp ...": the name may hold anything, so read after its end.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0, process_group = 0;
    fields >> state >> parent >> process_group;
    if (process_group == group && state != 'Z') ++live;
  }
  return live;
}

TEST_F(SubscriptionCommands, EndingVlEndsTheCodexLoginAndRemovesItsHome) {
  if (const auto held = take_codex_ports()) GTEST_SKIP() << *held;
  // A stand-in `codex login` that notes its process group and home, has `vl` sent the signal
  // (its parent) and then waits; the stubborn one ignores SIGTERM.
  const std::string record = dir.file("codex-record");
  const auto install_codex = [&](const std::string& before) {
    std::filesystem::create_directories(dir.file("bin"));
    testing::write_file(dir.file("bin/codex"),
                        "#!/bin/sh\n" + before + "\necho \"$$ $CODEX_HOME\" > \"" + record +
                            "\"\nkill -$FAKE_SIGNAL $PPID\nsleep 30\n",
                        0755);
  };
  env["PATH"] = dir.file("bin") + ":/usr/bin:/bin";
  const struct {
    std::string signal;
    int number;
    std::string before;  // shell text run first
    bool stubborn;
  } cases[] = {
      {"HUP", SIGHUP, "", false},
      {"TERM", SIGTERM, "", false},
      {"QUIT", SIGQUIT, "", false},
      {"TERM", SIGTERM, "trap '' TERM", true},
  };
  for (const auto& c : cases) {
    install_codex(c.before);
    env["FAKE_SIGNAL"] = c.signal;
    std::filesystem::remove(record);
    server.inject("POST", "/openai-auth/oauth/token", 500, "{}");
    const auto added = vl({"add", "codex"}, "y\n");
    EXPECT_EQ(added.status, 128 + c.number) << c.signal << ": " << added.err;
    std::istringstream noted(testing::read_file(record));
    pid_t group = 0;
    std::string home;
    noted >> group >> home;
    ASSERT_GT(group, 0) << c.signal;
    EXPECT_FALSE(home.empty() || testing::exists(home)) << home;
    EXPECT_EQ(live_members(group), 0) << c.signal << ": the login's process group is still there";
    if (c.stubborn) {
      EXPECT_GE(added.elapsed, std::chrono::milliseconds(2000));
    }
    EXPECT_LT(added.elapsed, std::chrono::milliseconds(10000)) << c.signal;
    EXPECT_TRUE(uploads().empty());
  }
}

TEST_F(SubscriptionCommands, KilledVlLeavesNoLoginNorItsHomeAndTheNextAddSweepsLeftHomes) {
  if (const auto held = take_codex_ports()) GTEST_SKIP() << *held;
  // A stand-in `codex login` that ignores the hang-up and SIGTERM, starts a child of its own,
  // writes into its home as Codex would, notes its process group and home, then kills `vl`
  // (its parent) outright and waits.
  const std::string record = dir.file("codex-record");
  const std::string tmp = dir.file("tmp");
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(dir.file("bin"));
  testing::write_file(
      dir.file("bin/codex"),
      "#!/bin/sh\ntrap '' HUP TERM\nsleep 30 &\nmkdir -p \"$CODEX_HOME/log\"\n"
      "echo '{\"tokens\":{}}' > \"$CODEX_HOME/auth.json\"\n"
      "echo log > \"$CODEX_HOME/log/codex-login.log\"\necho \"$$ $CODEX_HOME\" > \"" +
          record + "\"\nkill -KILL $PPID\nwait\n",
      0755);
  env["PATH"] = dir.file("bin") + ":/usr/bin:/bin";
  env["TMPDIR"] = tmp;
  server.inject("POST", "/openai-auth/oauth/token", 500, "{}");
  const auto killed = vl({"add", "codex"}, "y\n");
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;

  std::istringstream noted(testing::read_file(record));
  pid_t group = 0;
  std::string home;
  noted >> group >> home;
  ASSERT_GT(group, 0);
  ASSERT_TRUE(home.starts_with(tmp + "/.tmp")) << home;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while ((live_members(group) > 0 || testing::exists(home)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(live_members(group), 0) << "the login outlived vl by three seconds";
  EXPECT_FALSE(testing::exists(home)) << "the login's home, with its tokens, outlived vl";

  // Homes left behind all the same (by a guard that never ran, say), beside a look-alike of
  // another program: one whose login is gone (its marker names an owner and is not locked),
  // one whose login still runs (its marker locked), one being made (its marker still empty)
  // and an old one of an earlier version's empty marker.
  const auto marked = [&](const std::string& name, const std::string& mark) {
    const std::string path = tmp + "/" + name;
    std::filesystem::create_directories(path + "/log");
    testing::write_file(path + "/auth.json", "{}");
    testing::write_file(path + "/.velmora-codex-home", mark);
    return path;
  };
  const std::string gone = marked(".tmpGONE01", "4242\n");
  const std::string running = marked(".tmpRUNS01", "4243\n");
  const std::string making = marked(".tmpMAKE01", "");
  const std::string old = marked(".tmpOLD001", "");
  const std::string foreign = tmp + "/.tmpFOREIG";
  std::filesystem::create_directories(foreign);
  const UniqueFd lock(::open((running + "/.velmora-codex-home").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  const auto two_hours_ago = std::chrono::system_clock::now() - std::chrono::hours(2);
  const timeval aged{std::chrono::system_clock::to_time_t(two_hours_ago), 0};
  const timeval times[2] = {aged, aged};
  for (const auto& path : {old, foreign}) ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;

  // Even an add that ends at once sweeps first.
  const auto cancelled = vl({"add", "cancel"});
  EXPECT_EQ(cancelled.status, 0) << cancelled.err;
  EXPECT_FALSE(testing::exists(gone));
  EXPECT_FALSE(testing::exists(old));
  EXPECT_TRUE(testing::exists(running));
  EXPECT_TRUE(testing::exists(making));
  EXPECT_TRUE(testing::exists(foreign));
}

TEST_F(SubscriptionCommands, BadOverrideFailsBeforeAnyRequest) {
  // This host is not loopback, so plain http is refused and the command fails with the variable's
  // name in the message.
  env["VELMORA_OPENCODE_URL"] = "http://opencode.example";
  const auto result = vl({"add", "opencode"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "vl: invalid VELMORA_OPENCODE_URL: use https, or http on a loopback host\n");
  EXPECT_TRUE(uploads().empty());
}

}  // namespace
}  // namespace velmora
