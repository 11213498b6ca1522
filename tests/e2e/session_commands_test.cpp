/*
 * Drives the `vl` binary through sign-in, usage report, organizations, token renewal and sign-out
 * against a local DevServer, checking output, exit status, the saved config.json and the requests
 * the server logged. Machine holds the data directory and environment that successive runs share,
 * so what one command saves the next one reads. SessionLifecycle builds on that: its steps depend
 * on their order, and several compare with the record kept after the code sign-in. The other tests
 * sign in through a browser script, by hand or where no browser can open, and sign out after the
 * server has gone.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "status/usage_report.hpp"
#include "support/devserver.hpp"
#include "support/pty.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::DevServer;
using testing::ProcessResult;
using testing::TempDir;

/// A data directory and the environment every `vl` run of a test shares.
struct Machine {
  // Must stay above env, whose initialiser calls dir.path().
  TempDir dir;
  // NO_COLOR and COLUMNS fix the form of the usage report; kReportAt80 and the 80-column rendering
  // it is compared with rely on both.
  std::map<std::string, std::string> env{
      {"VELMORA_DATA_DIR", dir.path()}, {"NO_COLOR", "1"}, {"COLUMNS", "80"}};

  ProcessResult vl(std::vector<std::string> args, std::string input = {}) const {
    return testing::run_vl(std::move(args), env, std::move(input));
  }
  std::string config_file() const { return dir.path() + "/velmora/config.json"; }
  // Parses without exceptions: a damaged file gives a discarded value, not a throw.
  nlohmann::json config() const {
    return nlohmann::json::parse(testing::read_file(config_file()), nullptr, false);
  }
  /// The file's layout: two-space indented, the eleven keys in their order, one final newline;
  /// mode 0600 and no temporary file beside it (only the lock file of the saves).
  void expect_well_formed_config() const {
    const auto text = testing::read_file(config_file());
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    // A fatal failure leaves only this helper; the calling test goes on unless it checks for that,
    // as the lifecycle test does with ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(parsed.is_discarded()) << text;
    std::string expected = "{\n";
    // The order is spelled out because parsing sorts object keys, so dumping the parsed object
    // could not show the order in the file.
    const char* keys[] = {
        "apiUrl",           "stackApiUrl",         "stackProjectId", "stackPublishableClientKey",
        "stackAccessToken", "stackRefreshToken",   "teamId",         "teamName",
        "routeToken",       "routeTokenExpiresAt", "openaiBaseUrl"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      // Values come from the file itself, so only the layout is judged. A missing key makes at()
      // throw, and an additional one makes the texts differ; the last key takes no comma.
      expected += "  \"" + std::string(keys[i]) + "\": " + parsed.at(keys[i]).dump() +
                  (i + 1 < std::size(keys) ? ",\n" : "\n");
    }
    expected += "}\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(testing::file_mode(config_file()), 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/velmora")) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.lock"}));
  }
};

// Works on its own copy; used where the order of two requests is not part of what is checked.
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Splits text into lines without the spaces that pad the last column, so the expected lines can be
// written plainly.
std::vector<std::string> trimmed_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // For "ab  " the last other character is at 1, so erasing starts at 2. On a blank line the
    // search gives npos, and adding 1 wraps to 0, which empties the line.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

// Line ends are already trimmed here. The Use column is 16 characters wide, so a longer text keeps
// 15 and gets an ellipsis, as in `63% left, 5h re…`.
const std::vector<std::string> kReportAt80{
    "Credential storage: velmora cloud (Research, team-7)",
    "Usage cached 12s ago (60s refresh target)",
    "",
    "Codex accounts",
    "#    Account               Plan  State           Use               5h",
    "───  ────────────────────  ────  ──────────────  ────────────────  ─────────",
    "1    work-pro              pro   active          63% left, 5h re…  63%/2h14m",
    "2    home-plus             plus  active, temp    temp cooked, ca…  0%/1h30m",
    "3    old                         expired, error  usage unavailab…",
    "",
    "OpenCode Go accounts",
    "#    Account               Plan  State           Use",
    "───  ────────────────────  ────  ──────────────  ────────────────",
    "4    go-team                     active          30% left, prote…",
};

/// The account-list document as the service gives it to the stored route token.
nlohmann::json fetch_accounts(const DevServer& server, const std::string& route_token) {
  httplib::Client client(server.url());
  auto res = client.Get("/api/velmora/accounts", {{"authorization", "Bearer " + route_token}});
  // The result is empty when the request itself failed, so it is tested before its status is read.
  // Either failure gives a null document.
  if (!res || res->status != 200) return nullptr;
  return nlohmann::json::parse(res->body, nullptr, false);
}

/// One machine's session from sign-in to sign-out against the stand-in service, step by step:
/// each step names itself in a failure and starts from where the one before it left off.
class SessionLifecycle : public ::testing::Test {
 protected:
  DevServer server;
  Machine machine;
  /// The record as the code sign-in wrote it.
  nlohmann::json config;

  void starts_signed_out() {
    auto before = machine.vl({"doctor"});
    EXPECT_EQ(before.status, 1);
    EXPECT_TRUE(before.out.starts_with("login                not signed in\n"));
  }

  void signs_in_with_a_code() {
    // The address is given with a slash at the end, and the saved apiUrl is expected without it.
    auto login = machine.vl({"login", "--server", server.url() + "/", "--code", "demo"});
    ASSERT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.out, "Signed in to velmora.\n");
    EXPECT_EQ(login.err, "");
    machine.expect_well_formed_config();
    // Kept for later steps: the report uses its route token, doctor its base URL, and the
    // organization switch checks that the token has changed.
    config = machine.config();
    EXPECT_EQ(config["apiUrl"], server.url());
    EXPECT_EQ(config["teamId"], "team-7");
    EXPECT_EQ(config["teamName"], "Research");
    // The log has not been cleared since the server started, so this exact list also shows that
    // the earlier signed-out `doctor` sent nothing.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{
                                     "GET /api/cli/config", "POST /stack/api/v1/auth/otp/sign-in",
                                     "POST /stack/api/v1/auth/oauth/token",
                                     "GET /stack/api/v1/teams", "POST /api/velmora/session"}))
        << "the request log names the calls of a code sign-in only";
  }

  void reports_usage() {
    server.clear_requests();
    auto report = machine.vl({});
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(report.err, "");
    auto lines = trimmed_lines(report.out);
    // Fatal because the next check takes an iterator that many lines in, which would run past the
    // end of a shorter report.
    ASSERT_GE(lines.size(), kReportAt80.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + kReportAt80.size()),
              kReportAt80);
    // Compared before fetch_accounts runs, since that call reaches the same server.
    EXPECT_EQ(sorted(server.requests()),
              sorted({"GET /api/velmora/session", "GET /api/velmora/accounts"}));
    const auto document = fetch_accounts(server, config["routeToken"]);
    // The fixed lines above cover only the top of the report; this compares the complete output
    // with the renderer called directly, without colour and at 80 columns.
    EXPECT_EQ(report.out, render_usage_report(document, "Research", "team-7", false, 80));
  }

  void doctor_reports_the_session() {
    auto doctor = machine.vl({"doctor"});
    EXPECT_EQ(doctor.status, 0);
    EXPECT_EQ(doctor.out, "login                ok\ndata plane           " +
                              config["openaiBaseUrl"].get<std::string>() +
                              "\ncontrol plane        " + server.url() +
                              "\nlocal daemon         none\n");
  }

  void lists_organizations() {
    auto list = machine.vl({"org", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // Tab-separated: a star marks the current organization and a space the other one, then name
    // and id.
    EXPECT_EQ(list.out, "*\tResearch\tteam-7\n \tPlatform\tteam-9\n");
  }

  void switches_organization() {
    server.clear_requests();
    // `team` is accepted where the other steps say `org`, and the lower-case name has to find
    // `Platform`.
    auto switched = machine.vl({"team", "use", "platform"});
    ASSERT_EQ(switched.status, 0) << switched.err;
    EXPECT_EQ(switched.out, "Switched velmora to Platform (team-9).\n");
    machine.expect_well_formed_config();
    EXPECT_EQ(machine.config()["teamId"], "team-9");
    // A new team id alone is not enough: the switch must also replace the route token issued for
    // the first team.
    EXPECT_NE(machine.config()["routeToken"], config["routeToken"]);

    server.clear_requests();
    auto current = machine.vl({"org"});
    EXPECT_EQ(current.out, "Platform (team-9)\n");
    // The current organization is answered from the saved record, without a request.
    EXPECT_TRUE(server.requests().empty());
  }

  /// An expired route token is renewed during the listing, once.
  void renews_an_expired_route_token() {
    server.expire_route_tokens();
    // Read from the file and not from the fixture's config, whose token was already replaced by
    // the organization switch.
    const auto old_token = machine.config()["routeToken"];
    server.clear_requests();
    auto renewed = machine.vl({"accounts"});
    ASSERT_EQ(renewed.status, 0) << renewed.err;
    EXPECT_NE(machine.config()["routeToken"], old_token);
    machine.expect_well_formed_config();
    const auto renewal_lines = server.requests();
    // The listing is sent twice, once with the expired token and once more after the renewal.
    // Counts are used because the other calls of the renewal are not pinned down here.
    EXPECT_EQ(std::count(renewal_lines.begin(), renewal_lines.end(), "GET /api/velmora/accounts"),
              2);
    EXPECT_EQ(std::count(renewal_lines.begin(), renewal_lines.end(), "GET /api/velmora/session"),
              1);
  }

  void signs_out() {
    server.clear_requests();
    auto logout = machine.vl({"logout"});
    ASSERT_EQ(logout.status, 0) << logout.err;
    EXPECT_EQ(logout.out, "Logged out.\n");
    EXPECT_EQ(logout.err, "");
    machine.expect_well_formed_config();
    const auto after = machine.config();
    // These are emptied rather than removed, so the file still has its eleven keys and passes the
    // layout check. The service address and project id stay.
    for (const char* key : {"stackAccessToken", "stackRefreshToken", "teamId", "teamName",
                            "routeToken", "routeTokenExpiresAt", "openaiBaseUrl"}) {
      EXPECT_EQ(after[key], "") << key;
    }
    EXPECT_EQ(after["apiUrl"], server.url());
    EXPECT_EQ(after["stackProjectId"], DevServer::kProjectId);
    // The order is part of the check: a token exchange, then the velmora session, then the
    // provider's session.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"POST /stack/api/v1/auth/oauth/token",
                                        "DELETE /api/velmora/session",
                                        "DELETE /stack/api/v1/auth/sessions/current"}));
    // Run after the log has been compared, so nothing these two commands send could disturb it.
    EXPECT_EQ(machine.vl({"doctor"}).status, 1);
    EXPECT_EQ(machine.vl({"logout"}).out, "Already logged out.\n");
  }
};

// A fatal failure inside a step only returns from that step, so the wrapper is needed to end the
// test here. Without it, later steps would run on a session that was never set up.
TEST_F(SessionLifecycle, SignInReportOrganizationsRenewalAndSignOut) {
  ASSERT_NO_FATAL_FAILURE(starts_signed_out());
  ASSERT_NO_FATAL_FAILURE(signs_in_with_a_code());
  ASSERT_NO_FATAL_FAILURE(reports_usage());
  ASSERT_NO_FATAL_FAILURE(doctor_reports_the_session());
  ASSERT_NO_FATAL_FAILURE(lists_organizations());
  ASSERT_NO_FATAL_FAILURE(switches_organization());
  ASSERT_NO_FATAL_FAILURE(renews_an_expired_route_token());
  ASSERT_NO_FATAL_FAILURE(signs_out());
}

TEST(SessionCommandsEndToEnd, BrowserSignInThroughABrowserScript) {
  DevServer server;
  Machine machine;
  const std::string script = machine.dir.file("browser.sh");
  // `vl` passes the address as the first argument, and fetching it with curl is what confirms the
  // sign-in. The file needs its execute bit to be started.
  testing::write_file(script, "#!/bin/sh\nexec curl -fsS -o /dev/null \"$1\"\n", 0755);
  machine.env["BROWSER"] = script;
  // The script finds curl through this PATH.
  machine.env["PATH"] = "/usr/bin:/bin";
  auto login = machine.vl({"login", "--server=" + server.url()});  // stdin is not a terminal
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_TRUE(login.out.starts_with("Authorize velmora:\n  " + server.url() + "/confirm?"));
  EXPECT_TRUE(login.out.ends_with("\nSigned in to velmora.\n"));
  EXPECT_EQ(machine.config()["teamId"], "team-7");
}

TEST(SessionCommandsEndToEnd, BrowserSignInConfirmedByHand) {
  DevServer server;
  Machine machine;
  // The printed URL is confirmed from outside while `vl` polls.
  const std::string shell =
      "\"$VL\" login --no-browser --server \"$URL\" >\"$OUT\" 2>&1 & pid=$!\n"
      "for i in $(seq 1 100); do\n"
      "  url=$(sed -n 2p \"$OUT\" | tr -d ' ')\n"
      "  [ -n \"$url\" ] && break\n"
      "  sleep 0.05\n"
      "done\n"
      "curl -fsS -o /dev/null \"$url\"\n"
      "wait $pid\n";
  testing::ProcessOptions options;
  options.args = {"-c", shell};
  // Replaces the whole map, so it has to come before the variables added below.
  options.env = machine.env;
  options.env["VL"] = testing::vl_path();
  options.env["URL"] = server.url();
  options.env["OUT"] = machine.dir.file("out.txt");
  options.env["PATH"] = "/usr/bin:/bin";
  options.timeout = std::chrono::seconds(20);
  auto result = testing::run_process("/bin/sh", options);
  // Read before the first assertion so that a failure can show what `vl` printed.
  const auto out = testing::read_file(machine.dir.file("out.txt"));
  ASSERT_EQ(result.status, 0) << out << result.err;
  EXPECT_TRUE(out.starts_with("Authorize velmora:\n  " + server.url() + "/confirm?")) << out;
  EXPECT_TRUE(out.ends_with("Signed in to velmora.\n")) << out;
  EXPECT_EQ(machine.config()["teamName"], "Research");
}

// Where no browser can open (over SSH, on a machine without a display), `vl login` says so before
// it waits; with no terminal to answer on it also names the sign-in with a code.
TEST(SessionCommandsEndToEnd, BrowserSignInWhereNoBrowserCanOpenSaysWhatToDo) {
  using namespace std::chrono_literals;
  DevServer server;
  const std::string no_browser = "No browser can open here: open the address above in any browser.";
  const std::string code = "Or sign in with a one-time code: vl login --code <code-or-URL>";
  const std::map<std::string, std::string> ssh{{"SSH_CONNECTION", "203.0.113.9 50022 10.0.0.2 22"}};
  const std::map<std::string, std::string> display{{"DISPLAY", ":0"}};
  const struct {
    std::map<std::string, std::string> env;
    std::string err;  // written before the wait
  } cases[] = {
      {ssh, no_browser + "\n" + code + "\n"},
      {{}, no_browser + "\n" + code + "\n"},  // a container, CI
      {display, ""},
  };
  for (const auto& c : cases) {
    // A new data directory for each case, so no case sees files from the one before.
    Machine machine;
    testing::ProcessOptions options;
    options.args = {"login", "--server", server.url()};
    options.env = machine.env;
    options.env["PATH"] = "/usr/bin:/bin";
    options.env["BROWSER"] = "";
    // Applied last, so a case's own variables win over the common ones.
    for (const auto& [name, value] : c.env) options.env[name] = value;
    options.timeout = 2500ms;  // the wait itself is as long as ever
    const auto login = testing::run_process(testing::vl_path(), options);
    // Nobody confirms the address, so the run ends by being killed at its time limit: 128 + 9 =
    // 137. Any other status means `vl` stopped waiting by itself.
    EXPECT_EQ(login.status, 128 + SIGKILL);
    // A killed process cannot flush its buffers, so this text is seen only if `vl` wrote it out
    // before it began to wait.
    EXPECT_TRUE(login.out.starts_with("Authorize velmora:\n  " + server.url() + "/confirm?"))
        << login.out;
    EXPECT_EQ(login.err, c.err);
  }

  // On a terminal over SSH the menu's first choice says where no browser can open; the code is
  // one choice further down.
  Machine machine;
  auto env = machine.env;
  // insert() keeps entries that already exist; SSH_CONNECTION is not among the machine's
  // variables, so it is added.
  env.insert(ssh.begin(), ssh.end());
  env["PATH"] = "/usr/bin:/bin";
  env["TERM"] = "xterm";
  testing::Pty pty(24, 100);
  ASSERT_TRUE(pty.ok());
  pty.start_reader();
  testing::PtyChild login(pty, testing::vl_path(), {"login", "--server", server.url()}, env);
  // `Cancel` belongs to the menu, so Enter is not typed until the choices are on the screen.
  ASSERT_TRUE(pty.wait_for("Cancel", 10s)) << pty.output();
  pty.write("\r");
  EXPECT_TRUE(pty.wait_for(no_browser + "\r\n", 10s)) << pty.output();
  // The absence of a text cannot be waited for; the pause gives a code hint time to appear before
  // the output is searched.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pty.output().find("--code"), std::string::npos) << pty.output();
}

TEST(SessionCommandsEndToEnd, LogoutWithTheServiceDown) {
  Machine machine;
  std::string url;
  {
    // Lives only in this block: leaving it takes the server down, while the address and the saved
    // session remain for the logout.
    DevServer server;
    url = server.url();
    ASSERT_EQ(machine.vl({"login", "--server", url, "--code", "demo"}).status, 0);
  }
  auto logout = machine.vl({"logout"});
  EXPECT_EQ(logout.status, 0);
  EXPECT_EQ(logout.out, "Logged out.\n");
  // The failed revocation is only a warning on standard error; status and standard output are
  // those of an ordinary logout.
  EXPECT_EQ(logout.err,
            "warning: local logout completed; remote revocation was unavailable: refresh velmora "
            "session: could not connect; check DNS, your network, and the configured server\n");
  // Keeps a refused connection from being drawn out by long retries or waits.
  EXPECT_LT(logout.elapsed, std::chrono::milliseconds(2500));
  // The local token is cleared although the server never heard of the logout, and the server's
  // address is kept.
  EXPECT_EQ(machine.config()["routeToken"], "");
  EXPECT_EQ(machine.config()["apiUrl"], url);
  machine.expect_well_formed_config();
}

}  // namespace
}  // namespace velmora
