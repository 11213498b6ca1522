/*
 * Runs whole command lines through run_command_line on an in-memory context and checks the exit
 * status and both output streams. The run helper returns the status, while the text is read back
 * from the context's console, so each command line gets a fresh TestContext. The last test parses
 * the help text itself instead of running a command.
 */
#include <gtest/gtest.h>

#include "cli/dispatch.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::TestContext;

ExitStatus run(TestContext& t, std::vector<std::string> args) {
  return run_command_line(t.ctx, args);
}

TEST(Dispatch, HelpAndVersionIgnoreWhatFollows) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help", "extra", "\xff"}}) {
    TestContext t;
    EXPECT_EQ(run(t, args), 0u);
    EXPECT_EQ(t.console.out_text(), kHelpText);
    EXPECT_EQ(t.console.err_text(), "");
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-V"}, {"--version"}, {"version", "more"}}) {
    TestContext t;
    EXPECT_EQ(run(t, args), 0u);
    EXPECT_EQ(t.console.out_text(), "velmora " + t.settings.version + "\n");
  }
}

TEST(Dispatch, UnknownWordsFailWithOneLine) {
  // Matching is case-sensitive, and the empty word is reported like the other unknown ones.
  for (const std::string word : {"Codex", "-v", "usag", "--Help", ""}) {
    TestContext t;
    EXPECT_EQ(run(t, {word, "x"}), 1u);
    EXPECT_EQ(t.console.out_text(), "");
    EXPECT_EQ(t.console.err_text(), "vl: unknown velmora command `" + word +
                                        "`; run Codex explicitly with `vl codex [arguments...]`\n");
  }
}

TEST(Dispatch, HelpTextColumns) {
  // Descriptions start in column 33, except on the --server line which starts one later.
  std::string_view text = kHelpText;
  std::size_t checked = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Relies on every help line, the last included, ending in a newline: without one, end + 1
    // wraps to 0 and text stops shrinking.
    text.remove_prefix(end + 1);
    if (!line.starts_with("  vl")) continue;
    // The search starts at 4, past "  vl", for the first gap of two spaces; a description at index
    // 32 gives column 33.
    const std::size_t column = line.find_first_not_of(' ', line.find("  ", 4)) + 1;
    EXPECT_EQ(column, line.find("--server") != std::string_view::npos ? 34u : 33u) << line;
    ++checked;
  }
  EXPECT_EQ(checked, 20u);
}

}  // namespace
}  // namespace velmora
