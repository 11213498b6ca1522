#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmora
