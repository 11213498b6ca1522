#include <gtest/gtest.h>

#include <string>

#include "platform/base/unicode/wide_text.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

TEST(WideText, UnicodeTextConvertsBothWays) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"codex", "codex"},
      {u"C:\\Users\\J\u00f6rg", "C:\\Users\\J\xC3\xB6rg"},
      {u"\u20ac \U0001F600", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // a pair makes one character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wtf8_from_utf16(c.utf16), c.utf8);
    EXPECT_EQ(utf16_from_wtf8(c.utf8), c.utf16);
    EXPECT_TRUE(is_valid_utf8(c.utf8));
  }
}

TEST(WideText, LoneSurrogatesSurviveAndAreNotUnicode) {
  // An argument Windows can hold but that is not Unicode: it must stay recognisably invalid and
  // reach a child unchanged.
  for (const std::u16string text : {u"\xD800", u"a\xDC00z", u"\xDBFF\xDBFF", u"\xDC00\xD800"}) {
    const std::string bytes = wtf8_from_utf16(text);
    EXPECT_FALSE(is_valid_utf8(bytes));
    EXPECT_EQ(utf16_from_wtf8(bytes), text);
  }
  EXPECT_EQ(wtf8_from_utf16(u"\xD800"), "\xED\xA0\x80");
}

TEST(WideText, BytesThatFormNoCharacterBecomeReplacements) {
  EXPECT_EQ(utf16_from_wtf8("a\xFF"
                            "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf16_from_wtf8("\xC3"), u"\uFFFD");                                // cut short
  EXPECT_EQ(utf16_from_wtf8("\xC0\xAF"), u"\uFFFD\uFFFD");                      // overlong
  EXPECT_EQ(utf16_from_wtf8("\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // past U+10FFFF
}

}  // namespace
}  // namespace velmora
