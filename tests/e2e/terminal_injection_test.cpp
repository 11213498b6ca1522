// A service that puts terminal controls into every text it sends: titles, screen clears and
// C1 controls must never reach the user's terminal, while the visible rest of the text does.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/devserver.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::DevServer;

/// Runs `vl` on a fresh 50x200 terminal and returns everything it drew, or "" on a failure
/// to start.
std::string run_on_terminal(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env, int* status) {
  std::vector<std::string> argv_text{testing::vl_path()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  winsize size{50, 200, 0, 0};
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return "";
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  std::string drawn;
  char buffer[4096];
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 20'000) <= 0) break;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program has ended and closed the terminal
    drawn.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(master);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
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

}  // namespace
}  // namespace velmora
