#include <gtest/gtest.h>

#include "platform/text/text.hpp"

namespace velmora {
namespace {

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

TEST(Text, HexDigitsAndAsciiCaseOfOneByte) {
  // The bytes just outside 0-9, a-f, A-F and A-Z are no hex digits; only A-Z are lowered.
  const struct {
    char c;
    int hex;
    char lower;
  } cases[] = {
      {'0', 0, '0'},  {'9', 9, '9'},  {'a', 10, 'a'}, {'f', 15, 'f'}, {'A', 10, 'a'},
      {'F', 15, 'f'}, {'/', -1, '/'}, {':', -1, ':'}, {'`', -1, '`'}, {'g', -1, 'g'},
      {'@', -1, '@'}, {'G', -1, 'g'}, {'Z', -1, 'z'}, {'[', -1, '['}, {'\xC3', -1, '\xC3'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_value(c.c), c.hex) << c.c;
    EXPECT_EQ(ascii_lower(c.c), c.lower) << c.c;
  }
}

}  // namespace
}  // namespace velmora
