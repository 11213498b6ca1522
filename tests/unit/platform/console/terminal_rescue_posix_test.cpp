#include "platform/console/terminal_rescue.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "support/pty.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

std::atomic<int> caught{0};
void note_signal(int signal) { caught = signal; }

/// Sets `signal`'s handler for the owner's life.
class Disposition {
 public:
  Disposition(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &before_);
  }
  ~Disposition() { ::sigaction(signal_, &before_, nullptr); }

  static void (*current(int signal))(int) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
  }

 private:
  int signal_;
  struct sigaction before_ {};
};

// A signal the program catches itself (while it ends a child first, say) reaches its handler,
// and one it ignores (started in the background, under nohup) stays ignored.
TEST(TerminalRescue, LeavesSignalsTheProgramCatchesOrIgnores) {
  testing::Pty pty(24, 80);
  ASSERT_TRUE(pty.ok());
  const Disposition own(SIGTERM, &note_signal);
  const Disposition ignored(SIGHUP, SIG_IGN);
  {
    const RescuedLine line(pty.slave());
    const RescuedCursor cursor(pty.slave());
    EXPECT_EQ(Disposition::current(SIGHUP), SIG_IGN);
    EXPECT_NE(Disposition::current(SIGTERM), &note_signal);
    caught = 0;
    ::raise(SIGTERM);
    EXPECT_EQ(caught.load(), SIGTERM);
    // The terminal is given back by the owners as the program winds down, not by the signal.
    EXPECT_EQ(pty.read(100ms), "");
  }
  EXPECT_EQ(Disposition::current(SIGTERM), &note_signal);
  EXPECT_EQ(Disposition::current(SIGHUP), SIG_IGN);
}

}  // namespace
}  // namespace velmora
