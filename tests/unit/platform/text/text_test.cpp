#include <gtest/gtest.h>

#include "platform/base/command_error.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

TEST(Utf8, ValidityFollowsTheStandard) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xE2\x80\xA6", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xFF", false},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x80", false},          // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, CountsScalarsAcrossEightByteBlocks) {
  // Multi-byte characters placed across the boundaries of the eight-byte blocks, and tails of
  // every length after the last whole block.
  const struct {
    std::string text;
    std::size_t scalars;
  } cases[] = {
      {"", 0},
      {"abcdefg", 7},
      {"abcdefgh", 8},
      {"abcdefg\xC3\xA9", 8},
      {"abcdef\xE2\x80\xA6z", 8},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 3},
      {"\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80x", 6},
      {"qqqqqqqqqqqqqqqqq\xC3\xA9\xC3\xA9", 19},
  };
  for (const auto& c : cases) EXPECT_EQ(count_scalars(c.text), c.scalars) << c.text;
}

TEST(Utf8, LossyConversionReplacesEachBadSequenceOnce) {
  EXPECT_EQ(to_utf8_lossy("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8_lossy("\xE2\x80z"), "\xEF\xBF\xBDz");
  EXPECT_EQ(to_utf8_lossy("ok\xC3\xA9"), "ok\xC3\xA9");
}

TEST(Utf8, WholePrefixHoldsBackOnlyACharacterCutOffAtTheEnd) {
  const struct {
    std::string bytes;
    std::size_t whole;
  } cases[] = {
      {"", 0},
      {"ab", 2},
      {"a\xC3", 1},              // two-byte lead alone
      {"a\xC3\xA9", 3},          // complete
      {"\xE2\x80", 0},           // three-byte character, one byte missing
      {"x\xF0\x9F\x98", 1},      // four-byte character, one byte missing
      {"x\xF0\x9F\x98\x80", 5},  // complete
      {"\xE2\x80\xA6\xE2", 3},   // a whole one, then a lone lead
      {"a\x80\x80\x80\x80", 5},  // stray continuation bytes: nothing to wait for
      {"a\xFF", 2},              // not a lead byte: passed on
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_whole_prefix(c.bytes), c.whole) << c.bytes;
}

TEST(Text, WhitespaceTrimAndWords) {
  EXPECT_EQ(trim_unicode_whitespace(" \t code \n"), "code");
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, NBSP
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  const auto words = split_unicode_words(
      "  a \t\n b\xE2\x80\x83"
      "c  ");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "a");
  EXPECT_EQ(words[1], "b");
  EXPECT_EQ(words[2], "c");
  EXPECT_EQ(strip_trailing_slashes("https://x///"), "https://x");
  EXPECT_EQ(ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
}

TEST(CommandError, PrintsEachKind) {
  EXPECT_EQ(CommandError::message("plain").text(), "plain");
  // The system's own text for an error number, then the number.
  const std::string not_found = os_error_text(2);
  EXPECT_FALSE(not_found.empty());
  EXPECT_FALSE(not_found.ends_with("\n")) << not_found;
  EXPECT_EQ(CommandError::io(2).text(), not_found + " (os error 2)");
  EXPECT_EQ(CommandError::launch("/bin/co\xFFx", 13).text(),
            "could not start /bin/co\xEF\xBF\xBDx: " + os_error_text(13) + " (os error 13)");
}

}  // namespace
}  // namespace velmora
