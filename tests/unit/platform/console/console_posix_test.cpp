#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "platform/console/console.hpp"
#include "support/pty.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(RealConsole, BoundedLineReadOnATerminalTakesWholeLinesOnly) {
  testing::Pty pty(24, 80);
  ASSERT_TRUE(pty.ok());
  RealConsole console(pty.slave(), pty.slave(), pty.slave());
  ASSERT_TRUE(console.stdin_is_terminal());

  // Half a line is left where it is, and the wait lasts its whole limit.
  pty.write("http://local");
  const auto started = std::chrono::steady_clock::now();
  auto waited = console.read_line_within(200ms);
  ASSERT_TRUE(waited) << waited.error().text();
  EXPECT_EQ(waited->kind, WaitedLine::Kind::NotYet);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);

  pty.write("host/x\n");
  waited = console.read_line_within(5s);
  ASSERT_TRUE(waited) << waited.error().text();
  EXPECT_EQ(waited->kind, WaitedLine::Kind::Line);
  EXPECT_EQ(waited->line, "http://localhost/x");

  // What is typed after the wait belongs to the next reader, untouched.
  pty.write("partly");
  EXPECT_EQ(console.read_line_within(50ms)->kind, WaitedLine::Kind::NotYet);
  pty.write(" yes\n");
  auto line = console.read_line();
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(**line, "partly yes");
  EXPECT_TRUE(testing::in_cooked_mode(pty.slave()));

  // A terminal that hangs up ends the reading (Linux reports it as an I/O error).
  pty.close_master();
  waited = console.read_line_within(1s);
  EXPECT_TRUE(!waited || waited->kind == WaitedLine::Kind::Ended);
}

/// A pipe whose two ends close with it.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
  ~Pipe() {
    for (const int end : ends) {
      if (end >= 0) ::close(end);
    }
  }
  void close_end(int which) {
    ::close(ends[which]);
    ends[which] = -1;
  }
};

TEST(RealConsole, ConnectionLostWhenInputHangsUpOrOutputHasNoReader) {
  const int null = ::open("/dev/null", O_RDWR);
  ASSERT_GE(null, 0);
  {
    Pipe in, out;
    RealConsole console(in.ends[0], out.ends[1], null);
    EXPECT_FALSE(console.connection_lost());  // both ends alive
    in.close_end(1);
    EXPECT_TRUE(console.connection_lost());  // the writer of standard input is gone
  }
  {
    Pipe out;
    RealConsole console(null, null, out.ends[1]);
    EXPECT_FALSE(console.connection_lost());  // `/dev/null` never hangs up
    out.close_end(0);
    EXPECT_TRUE(console.connection_lost());  // standard error is a broken pipe
  }
  {
    testing::Pty pty(24, 80);
    ASSERT_TRUE(pty.ok());
    RealConsole console(pty.slave(), pty.slave(), pty.slave());
    EXPECT_FALSE(console.connection_lost());
    pty.close_master();
    EXPECT_TRUE(console.connection_lost());  // the terminal hung up
  }
  ::close(null);
}

}  // namespace
}  // namespace velmora
