/*
 * Runs the menu functions from the outside, on two kinds of console. An in-memory one covers the
 * answers given without a terminal and the yes/no prompt; a pseudo-terminal covers the drawn
 * menus. There the reader is started first, and in most tests the menu runs on a second thread
 * while the test waits for the picture, types keys and collects the result. Results keep two cases
 * apart: an error when the menu could not do its work, and an empty optional when the removal menu
 * was cancelled or had no items.
 */
#include "tui/menus.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/console/console.hpp"
#include "support/memory_console.hpp"
#include "support/pty.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::MemoryConsole;

TEST(Menus, WithoutAnInteractiveTerminal) {
  // stdin and stdout must both be terminals; stderr plays no part.
  for (const auto& console_flags : {std::pair{false, true}, std::pair{true, false}}) {
    MemoryConsole console(console_flags.first, console_flags.second, true);
    // Sign-in is the one menu here with an answer for this case; the other calls return an error
    // whose text says how to go on.
    EXPECT_EQ(sign_in_menu(console).value(), SignInChoice::OpenBrowser);
    const auto add = add_menu(console);
    ASSERT_FALSE(add);
    EXPECT_EQ(add.error().text(),
              "`vl add` needs an interactive terminal; use `vl add codex` or `vl add opencode`");
    const auto removal = removal_menu(console, {{"a1", "work", "codex"}});
    ASSERT_FALSE(removal);
    EXPECT_EQ(removal.error().text(),
              "`vl remove` needs an interactive terminal; pass an account ID or exact label");
    const auto confirmed = confirm_removal(console, "work");
    ASSERT_FALSE(confirmed);
    EXPECT_EQ(confirmed.error().text(),
              "refusing non-interactive removal; run this command in a terminal");
    // The messages travel in the returned errors, so the menu functions themselves must print
    // nothing.
    EXPECT_EQ(console.out_text(), "");
    EXPECT_EQ(console.err_text(), "");
  }
}

TEST(Menus, EmptyRemovalListReturnsNothingBeforeAnyCheck) {
  // No stream is a terminal, yet the call succeeds: the outer result holds a value and the
  // optional inside it is empty.
  MemoryConsole console(false, false, false);
  const auto chosen = removal_menu(console, {});
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(chosen->has_value());
}

TEST(Menus, RemovalConfirmationAnswers) {
  const struct {
    std::optional<std::string> line;  // nothing: end of input
    // Blanks around the answer and letter case do not count, but what remains must be exactly y or
    // yes: "  yes  " passes, "yess" and "y es" mean no.
    bool yes;
  } cases[] = {{"y", true},       {"Y", true},     {"  yes  ", true}, {"YES", true},
               {"\tYeS\t", true}, {"n", false},    {"", false},       {std::nullopt, false},
               {"yess", false},   {"y es", false}, {"ja", false}};
  for (const auto& c : cases) {
    MemoryConsole console(true, true, false);
    // With no line queued, the prompt meets end of input, which counts as a plain no and not as an
    // error.
    if (c.line) console.add_input_line(*c.line);
    const auto answer = confirm_removal(console, "work (codex)");
    ASSERT_TRUE(answer) << c.line.value_or("<eof>");
    EXPECT_EQ(*answer, c.yes) << c.line.value_or("<eof>");
    EXPECT_EQ(console.out_text(), "Remove work (codex)? [y/N] ");
  }
}

/// A menu drawn on a pseudo-terminal of 24 rows, driven from its master side.
class MenuOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    // Sets the baseline for expect_restored: cooked mode afterwards means something only if the
    // terminal began in it.
    ASSERT_TRUE(testing::in_cooked_mode(pty.slave()));
  }

  /// Waits for the first picture (its hint line), then types `keys`.
  void type_after_first_picture(std::string_view keys) {
    // A failed ASSERT leaves only this helper, so the keys stay unsent while the calling test goes
    // on.
    ASSERT_TRUE(pty.wait_for("esc/ctrl-c cancel", 1s)) << pty.output();
    pty.write(keys);
  }

  /// Checks the terminal is back to normal: cooked mode, cursor shown, then one line break.
  void expect_restored() {
    EXPECT_TRUE(testing::in_cooked_mode(pty.slave()));
    // Raw mode is off before the line break, so the terminal turns it into CR LF.
    ASSERT_TRUE(pty.wait_for("\x1b[?25h\r\n", 1s)) << ::testing::PrintToString(pty.output());
    EXPECT_TRUE(pty.output().ends_with("\x1b[?25h\r\n"));
  }

  // Must stay declared before console, whose initializer takes the slave descriptor from it.
  // Destruction runs in reverse, so the console goes first.
  testing::Pty pty{24, 80};
  RealConsole console{pty.slave(), pty.slave(), pty.slave()};
};

TEST_F(MenuOnTerminal, SignInMenuChoosesWithArrows) {
  pty.start_reader(5, 1);
  // The menu blocks while it waits for keys, so it needs its own thread. A future from std::async
  // waits in its destructor, so that thread has ended before the fixture is destroyed.
  auto result = std::async(std::launch::async, [this] { return sign_in_menu(console); });
  // Down, Down, Up and Enter move the selection 0, 1, 2, 1 and then choose the second item.
  type_after_first_picture("\x1b[B\x1b[B\x1b[A\r");
  ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(result.get().value(), SignInChoice::EnterCode);
  expect_restored();

  const std::string output = pty.output();
  EXPECT_NE(output.find("\x1b[?25l"), std::string::npos);
  EXPECT_NE(output.find("\x1b[1mSign in to velmora\x1b[0m"), std::string::npos);
  EXPECT_NE(output.find("\x1b[90mChoose the flow that works on this machine.\x1b[0m"),
            std::string::npos);
  EXPECT_NE(output.find("\x1b[1;36m\u203A Enter a code\x1b[0m"), std::string::npos);
  // The region starts on the cursor's row (5) and fits below it without scrolling.
  EXPECT_NE(output.find("\x1b[5;1H\x1b[2K\x1b[1mSign in"), std::string::npos);
  // The hint is the tenth line of the picture, so with the region starting at row 5 it lands on
  // row 5 + 9 = 14.
  EXPECT_NE(output.find("\x1b[14;1H\x1b[2K\x1b[90m\u2191/\u2193 move"), std::string::npos);
}

TEST_F(MenuOnTerminal, AddMenuAtTheBottomScrollsAndTakesADigit) {
  pty.start_reader(20, 1);
  auto result = std::async(std::launch::async, [this] { return add_menu(console); });
  // 3 and Q must leave the menu open; 2 then chooses the second item without Enter.
  type_after_first_picture("3Q2");
  ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(result.get().value(), AddChoice::OpenCodeGo);
  expect_restored();
  const std::string output = pty.output();
  // Twelve lines from row 20 of 24 need seven more: the screen scrolls, the region ends at
  // the bottom.
  EXPECT_NE(output.find("\x1b[24;1H\n\n\n\n\n\n\n\x1b[13;1H"), std::string::npos)
      << ::testing::PrintToString(output.substr(0, 80));
  // Twelve lines from row 20 would end at row 31, 7 past the bottom, so the region moves up to row
  // 20 - 7 = 13.
  EXPECT_NE(output.find("\x1b[13;1H\x1b[2K\x1b[1mAdd a subscription"), std::string::npos);
}

TEST_F(MenuOnTerminal, RemovalMenuCancelsOnCtrlC) {
  pty.start_reader(1, 1);
  const std::vector<RemovalItem> items = {
      {"a1", "work", "codex"}, {"a2", "home", "opencode-go"}, {"a3", "spare", "codex"}};
  // The thread uses items by reference. Declared before result, the list is destroyed after it, so
  // it outlives the thread even when an ASSERT returns early.
  auto result = std::async(std::launch::async, [&] { return removal_menu(console, items); });
  // j moves to the second item, a plain c changes nothing, and byte 3 is Ctrl-C. Raw mode lets
  // that byte arrive as input instead of raising a signal.
  type_after_first_picture("jc\x03");
  ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
  const auto chosen = result.get();
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(chosen->has_value());
  expect_restored();
  EXPECT_NE(pty.output().find("\x1b[1;36m\u203A home  opencode-go\x1b[0m"), std::string::npos);
}

TEST_F(MenuOnTerminal, RemovalMenuReturnsTheWholeItemAfterEsc) {
  // A lone ESC is Esc; the arrow that follows it later is a separate key.
  pty.start_reader(1, 1);
  const std::vector<RemovalItem> items = {{"a1", "work", "codex"}, {"a2", "home", "codex"}};
  auto result = std::async(std::launch::async, [&] { return removal_menu(console, items); });
  // ESC O B is a second encoding of the Down arrow. Its three bytes must count as one key, so that
  // Enter picks the second item.
  type_after_first_picture("\x1bOB\r");
  ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
  const auto chosen = result.get();
  ASSERT_TRUE(chosen && chosen->has_value());
  EXPECT_EQ((*chosen)->id, "a2");
  EXPECT_EQ((*chosen)->label, "home");
  expect_restored();
}

TEST_F(MenuOnTerminal, TerminalClosingMidMenuIsAnError) {
  pty.start_reader(1, 1);
  auto result = std::async(std::launch::async, [this] { return sign_in_menu(console); });
  // Waiting for the hint line makes sure the terminal closes under a menu that is already drawn.
  ASSERT_TRUE(pty.wait_for("esc/ctrl-c cancel", 1s)) << pty.output();
  pty.close_master();
  ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
  const auto outcome = result.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), CommandError::Kind::Io);
}

TEST_F(MenuOnTerminal, BrokenOutputReportsTheHiddenCursorOnStderr) {
  // Standard output is the same terminal opened read-only: a terminal that cannot be written.
  const char* name = ::ttyname(pty.slave());
  ASSERT_NE(name, nullptr);
  // O_NOCTTY keeps this open from making the pseudo-terminal the controlling terminal of the test
  // process.
  const int read_only = ::open(name, O_RDONLY | O_NOCTTY);
  ASSERT_GE(read_only, 0);
  pty.start_reader(1, 1);
  RealConsole split(pty.slave(), read_only, pty.slave());
  // Being a terminal does not depend on write access, so the menu counts as interactive and fails
  // only once it writes.
  ASSERT_TRUE(split.stdout_is_terminal());
  // Needs no second thread, because the output fails and the call returns without a key being
  // typed.
  const auto outcome = add_menu(split);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), CommandError::Kind::Io);
  EXPECT_TRUE(testing::in_cooked_mode(pty.slave()));
  // This is the system text for EBADF, which a write to a read-only descriptor gives. It can be
  // seen because stderr is still the writable slave.
  EXPECT_TRUE(pty.wait_for("Failed to show the cursor: Bad file descriptor", 1s)) << pty.output();
  ::close(read_only);
}

}  // namespace
}  // namespace velmora
