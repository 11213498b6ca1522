// A service that puts terminal controls and format characters into every text it sends:
// titles, screen clears, C1 controls and bidi overrides must never reach the user's terminal,
// while the visible rest of the text does.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "support/devserver.hpp"
#include "support/pty.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::DevServer;

/// Runs `vl` on a fresh 50x200 terminal and returns everything it drew, or "" on a failure
/// to start; `status` is its exit status, -1 when it had not ended within 20 seconds.
std::string run_on_terminal(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env, int* status) {
  *status = -1;
  testing::Pty pty(50, 200);
  if (!pty.ok()) return "";
  testing::PtyChild child(pty, testing::vl_path(), args, env);
  if (!child.started()) return "";
  std::string drawn;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::optional<int> ended;
  while (!(ended = child.wait(std::chrono::milliseconds(0))) &&
         std::chrono::steady_clock::now() < deadline) {
    drawn += pty.read(std::chrono::milliseconds(50));
  }
  drawn += pty.read(std::chrono::milliseconds(50));  // what it drew just before it ended
  if (ended) *status = *ended;
  return drawn;
}

/// What the hostile server wraps around its words: a window title (OSC ending in BEL), a
/// screen clear and the C1 form of CSI.
const std::string kHostile = "\\u001b]0;PWNED\\u0007\\u001b[2J\\u009b31mX";

TEST(TerminalInjectionEndToEnd, ServerTextNeverControlsTheTerminal) {
  DevServer server;
  testing::TempDir dir;
  const std::map<std::string, std::string> env{
      {"VELMORA_DATA_DIR", dir.path()}, {"TERM", "xterm-256color"}, {"PATH", "/usr/bin:/bin"}};
  ASSERT_EQ(testing::run_vl({"login", "--server", server.url(), "--code", "demo"}, env).status, 0);

  struct Injection {
    std::string method, path;
    int status;
    std::string body;
  };
  // A team named with the controls as `vl` receives them, to name it on the command line (its
  // identifier stays plain: it goes out in a header).
  const std::string hostile_name =
      "na\x1b]0;PWNED\x07\x1b[2J\xC2\x9B"
      "31mX";
  const std::string named_team =
      R"({"teams":[{"id":"team-h","name":"na)" + kHostile + R"(","role":"m"}]})";
  const std::string hostile_team =
      R"({"teams":[{"id":"id)" + kHostile + R"(","name":"na)" + kHostile + R"(","role":"m"}]})";
  // Every command that prints text the service chose; the sign-out comes last.
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::vector<Injection> injections;
    int exit_status;
  } cases[] = {
      {"usage report",
       {"accounts"},
       {{"GET", "/api/velmora/accounts", 200,
         R"({"accounts":[{"id":"a1","label":"lab)" + kHostile +
             R"(","provider":"codex","state":"st)" + kHostile + R"(","usage":{"plan_type":"pl)" +
             kHostile + R"("}},{"id":"a2","label":"x","provider":"pr)" + kHostile + R"("}]})"}},
       0},
      {"organization list",
       {"org", "list"},
       {{"GET", "/api/velmora/organizations", 200, hostile_team}},
       0},
      {"error message",
       {"accounts"},
       {{"GET", "/api/velmora/accounts", 400, R"({"message":"bad)" + kHostile + R"( request"})"}},
       1},
      {"organization switch",
       {"org", "switch", hostile_name},
       {{"GET", "/api/velmora/organizations", 200, named_team},
        {"POST", "/api/velmora/session", 200,
         R"({"token":"vlr_x","expiresAt":"2030-01-01T00:00:00Z","openaiBaseUrl":""})"}},
       0},
      {"current organization", {"org", "current"}, {}, 0},
      {"sign-out warning",
       {"logout"},
       {{"POST", "/stack/api/v1/auth/oauth/token", 400,
         R"({"message":"refused)" + kHostile + R"("})"}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& i : c.injections) server.inject(i.method, i.path, i.status, i.body, 1);
    int status = -1;
    const std::string drawn = run_on_terminal(c.args, env, &status);
    EXPECT_EQ(status, c.exit_status) << drawn;
    // The words around the controls arrive...
    EXPECT_NE(drawn.find("]0;PWNED"), std::string::npos) << drawn;
    // ...the controls do not.
    EXPECT_EQ(drawn.find('\x07'), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("\x1b]"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("\x1b[2J"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("\xC2\x9B"), std::string::npos) << drawn;
  }
}

TEST(TerminalInjectionEndToEnd, FormatCharactersInNamesAreShownCleaned) {
  DevServer server;
  testing::TempDir dir;
  const std::map<std::string, std::string> env{
      {"VELMORA_DATA_DIR", dir.path()}, {"TERM", "xterm-256color"}, {"PATH", "/usr/bin:/bin"}};
  ASSERT_EQ(testing::run_vl({"login", "--server", server.url(), "--code", "demo"}, env).status, 0);
  const std::string fffd = "\xEF\xBF\xBD";
  // A right-to-left override that shows "Acme tset Prod" as "Acme test Prod", a zero-width
  // space and an isolate; and a family emoji, whose joiners belong to it.
  server.inject("GET", "/api/velmora/organizations", 200,
                R"({"teams":[{"id":"t1","name":"Acme \u202etset\u202c Prod","role":"m"},)"
                R"({"id":"t2","name":"Zero\u200bWidth \u2066Iso\u2069","role":"m"},)"
                R"({"id":"t3","name":"Family \ud83d\udc68\u200d\ud83d\udc69","role":"m"}]})");
  server.inject("GET", "/api/velmora/accounts", 200,
                R"({"accounts":[{"id":"a1","label":"lab\u202eel\ufeff","provider":"codex"}]})");
  int status = -1;
  const std::string orgs = run_on_terminal({"org", "list"}, env, &status);
  EXPECT_EQ(status, 0) << orgs;
  const std::string usage = run_on_terminal({"accounts"}, env, &status);
  EXPECT_EQ(status, 0) << usage;

  EXPECT_NE(orgs.find("Acme " + fffd + "tset" + fffd + " Prod"), std::string::npos) << orgs;
  EXPECT_NE(orgs.find("Zero" + fffd + "Width " + fffd + "Iso" + fffd), std::string::npos) << orgs;
  EXPECT_NE(orgs.find("Family \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"), std::string::npos)
      << orgs;
  EXPECT_NE(usage.find("lab" + fffd + "el" + fffd), std::string::npos) << usage;
  for (const std::string& drawn : {orgs, usage}) {
    for (const char* format : {"\xE2\x80\xAE", "\xE2\x80\xAC", "\xE2\x80\x8B", "\xE2\x81\xA6",
                               "\xE2\x81\xA9", "\xEF\xBB\xBF"}) {
      EXPECT_EQ(drawn.find(format), std::string::npos) << drawn;
    }
  }
}

}  // namespace
}  // namespace velmora
