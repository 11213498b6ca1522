// A stop signal while `vl` holds the terminal (a menu in raw mode with the cursor hidden, the
// progress indicator drawing) gives the terminal back as it found it before the program dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cstring>
#include <thread>

#include "support/devserver.hpp"
#include "support/pty.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kEraseLine = "\x1b[1G\x1b[2K";

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class TerminalRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    env = {{"VELMORA_DATA_DIR", dir.path()},
           {"TMPDIR", dir.path()},
           {"PATH", "/usr/bin:/bin"},
           {"TERM", "xterm-256color"}};
  }

  /// Runs `vl args` on a fresh terminal, waits until it has drawn `shown`, then sends `input`
  /// (a signal number, or keys when `keys` is not empty). Returns the status; `drawn` and the
  /// modes before and after are kept.
  int run(const std::vector<std::string>& args, std::string_view shown, int signal,
          std::string_view keys = {}) {
    testing::Pty pty(24, 100);
    EXPECT_TRUE(pty.ok());
    EXPECT_EQ(::tcgetattr(pty.slave(), &before), 0);
    pty.start_reader(1, 1);
    const int pid = testing::start_on_terminal(pty, testing::vl_path(), args, env);
    EXPECT_GT(pid, 0);
    const bool appeared = pty.wait_for(shown, 10s);
    EXPECT_TRUE(appeared) << pty.output();
    shown_at = pty.output().size();
    if (!keys.empty()) {
      pty.write(keys);
    } else {
      ::kill(pid, signal);
    }
    const int status = testing::wait_for_exit(pid, 10s);
    EXPECT_EQ(::tcgetattr(pty.slave(), &after), 0);
    // The reader polls every 20 ms: let it take in what the program wrote last.
    std::this_thread::sleep_for(200ms);
    drawn = pty.output();
    return status;
  }

  testing::TempDir dir;
  std::map<std::string, std::string> env;
  termios before{}, after{};
  std::string drawn;
  std::size_t shown_at = 0;
};

TEST_F(TerminalRestore, StopSignalInTheAddMenu) {
  const struct {
    int signal;
    std::string keys;
    int status;
  } cases[] = {
      {SIGTERM, "", 128 + SIGTERM},
      {SIGINT, "", 128 + SIGINT},
      {SIGHUP, "", 128 + SIGHUP},
      {SIGQUIT, "", 128 + SIGQUIT},
      // Ctrl-C typed in the menu is a key that cancels it, not a signal.
      {0, "\x03", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    EXPECT_EQ(run({"add"}, "esc/ctrl-c cancel", c.signal, c.keys), c.status);
    EXPECT_TRUE(same_modes(before, after)) << "the terminal stayed raw";
    EXPECT_NE(drawn.find(kShowCursor, shown_at), std::string::npos) << drawn;
  }
}

TEST_F(TerminalRestore, StopSignalDuringTheProgressIndicator) {
  testing::DevServer server;
  ASSERT_EQ(testing::run_vl({"login", "--server", server.url(), "--code", "demo"}, env).status, 0);
  server.inject("GET", "/api/velmora/accounts", 0, "", 1, 3000);
  EXPECT_EQ(run({"accounts"}, "Loading account usage\u2026", SIGTERM), 128 + SIGTERM);
  EXPECT_TRUE(same_modes(before, after));
  // The indicator's line is erased after its last frame.
  const std::size_t last_frame = drawn.rfind("Loading account usage\u2026");
  ASSERT_NE(last_frame, std::string::npos);
  EXPECT_NE(drawn.find(kEraseLine, last_frame), std::string::npos) << drawn;
}

}  // namespace
}  // namespace velmora
