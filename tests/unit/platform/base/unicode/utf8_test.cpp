#include <gtest/gtest.h>

#include "platform/base/unicode/utf8.hpp"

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

}  // namespace
}  // namespace velmora
