/*
 * Checks the quoting of Windows arguments in two ways: a table of exact results shows when quotes
 * are added, and a round trip builds a whole line with windows_command_line, cuts it up with
 * split_like_the_c_runtime and expects the same arguments back. The splitter is written out here,
 * so the round trip does not rest on the code under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/windows/windows_command_line.hpp"

namespace velmora {
namespace {

/// Splits a command line as the Microsoft C runtime does for the arguments after the program
/// name: the reference the quoting must round-trip through.
std::vector<std::string> split_like_the_c_runtime(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return out;
    // Pushed even when it stays empty: a pair of quotes toggles `quoted` on and off and yields an
    // empty argument.
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Backslashes are special only in front of a quote: an even run gives half as many and the
      // quote is syntax, an odd run gives half, rounded down, and a literal quote. Three and a
      // quote thus give one backslash and a quote.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
          arg.push_back(line[i++]);
      }
    }
    out.push_back(std::move(arg));
  }
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  // A backslash is doubled only where a quote follows, the added closing one included: `sp ace\`
  // ends in two, while `end\` gets no quotes and stays as it is.
  const struct {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {"exec", "exec"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"end\\", "end\\"},
      {"sp ace\\", "\"sp ace\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

TEST(WindowsCommandLine, EveryArgumentComesBackUnchanged) {
  const std::vector<std::string> arguments = {
      "exec",
      "",
      "two words",
      "quote \" inside",
      "trailing\\",
      "space and trailing \\",
      "\\\\server\\share\\",
      "\"\"",
      "-c",
      "model_providers.velmora.name=\"velmora\"",
      "\\\"",
  };
  const std::string line = windows_command_line("C:\\Program Files\\codex.exe", arguments);
  EXPECT_TRUE(line.starts_with("\"C:\\Program Files\\codex.exe\" exec \"\" "));
  const auto split = split_like_the_c_runtime(line);
  ASSERT_FALSE(split.empty());
  // The first piece is the program path, which is no argument. The argument rules split it
  // correctly too, since no backslash in it stands before a quote.
  EXPECT_EQ(std::vector<std::string>(split.begin() + 1, split.end()), arguments);
}

}  // namespace
}  // namespace velmora
