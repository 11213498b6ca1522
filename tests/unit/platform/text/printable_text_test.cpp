/*
 * Checks the filter for text shown on a terminal with tables of inputs and expected outputs. Tabs
 * and line breaks must become a space, other unwanted characters U+FFFD, and combining marks
 * beyond a limit must vanish. The table loops run printable_text on each input and require
 * is_printable_text to accept the result. The helpers between the tests build inputs from code
 * points that would be hard to read as escaped bytes. The last test applies the same replacement
 * to the strings inside a JSON document through make_strings_printable.
 */
#include <gtest/gtest.h>

#include "platform/base/unicode/utf8.hpp"
#include "platform/text/printable_text.hpp"

namespace velmora {
namespace {

TEST(PrintableText, ControlsNeverSurvive) {
  // U+FFFD in UTF-8. One stands for each character replaced, and also for a whole truncated
  // sequence: the two bytes E2 80 at the end of a text give one, not two.
  const std::string fffd = "\xEF\xBF\xBD";
  // Some literals are split because a \x escape takes in every hex digit that follows: "\x9B"
  // joined to "31m" would be read as one oversized escape. The text with a NUL gives its length,
  // as the constructor would otherwise stop at that byte.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Team A", "Team A"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
      // A terminal title and a screen clear: the escapes go, their harmless letters stay.
      {"x\x1b]0;owned\x07\x1b[2Jy", "x" + fffd + "]0;owned" + fffd + fffd + "[2Jy"},
      {"a\tb\nc\rd", "a b c d"},
      {std::string("nul\0!", 5), "nul" + fffd + "!"},
      {"del\x7f", "del" + fffd},
      // C1 controls as UTF-8 (CSI U+009B, next line U+0085), and a raw C1 byte.
      {"\xC2\x9B"
       "31m",
       fffd + "31m"},
      {"a\xC2\x85"
       "b",
       "a b"},
      {"raw\x9b", "raw" + fffd},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
      {"bad \xE2\x80", "bad " + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable_text(c.in), c.out) << c.in;
    // Filtering must be stable: the replacement character and the spaces put in have to pass the
    // check themselves.
    EXPECT_TRUE(is_printable_text(printable_text(c.in))) << c.in;
  }
  // The check must also refuse raw input, both for a one-byte control and for a C1 control encoded
  // in two bytes.
  EXPECT_FALSE(is_printable_text("\x1b[2J"));
  EXPECT_FALSE(is_printable_text("\xC2\x9B"));
}

TEST(PrintableText, FormatCharactersGoExceptWhereANameNeedsThem) {
  const std::string fffd = "\xEF\xBF\xBD";
  // U+200D, U+200C and U+FE0F. Whether these stay depends on their neighbours, so the table has
  // each of them in a place where it is kept and in one where it is replaced.
  const std::string zwj = "\xE2\x80\x8D", zwnj = "\xE2\x80\x8C", vs16 = "\xEF\xB8\x8F";
  const struct {
    const char* why;
    std::string in;
    std::string out;
  } cases[] = {
      // A right-to-left override makes "Acme tset Prod" read "Acme test Prod".
      {"override and pop", "Acme \xE2\x80\xAEtset\xE2\x80\xAC Prod",
       "Acme " + fffd + "tset" + fffd + " Prod"},
      {"embeddings", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD", fffd + fffd + fffd},
      {"isolates",
       "a\xE2\x81\xA6"
       "b\xE2\x81\xA7"
       "c\xE2\x81\xA8"
       "d\xE2\x81\xA9",
       "a" + fffd + "b" + fffd + "c" + fffd + "d" + fffd},
      {"LRM, RLM, ALM", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", fffd + fffd + fffd},
      {"zero-width space", "pay\xE2\x80\x8Bpal", "pay" + fffd + "pal"},
      {"joiner between Latin letters", "pay" + zwj + "pal", "pay" + fffd + "pal"},
      {"non-joiner between Latin letters", "pay" + zwnj + "pal", "pay" + fffd + "pal"},
      {"word joiner, invisible times",
       "a\xE2\x81\xA0"
       "b\xE2\x81\xA2"
       "c",
       "a" + fffd + "b" + fffd + "c"},
      {"byte-order mark", "\xEF\xBB\xBFname", fffd + "name"},
      {"soft hyphen", "Team\xC2\xADname", "Team" + fffd + "name"},
      {"Hangul filler", "\xE3\x85\xA4", fffd},
      {"tags spelling hidden text", "hi\xF3\xA0\x81\xA9\xF3\xA0\x81\xA7", "hi" + fffd + fffd},
      {"a run of variation selectors hiding bytes", "A" + vs16 + vs16 + vs16,
       "A" + vs16 + fffd + fffd},
      {"selector with nothing before it", vs16 + "x", fffd + "x"},
      // What names need stays.
      {"emoji presentation selector", "\xE2\x9D\xA4" + vs16, "\xE2\x9D\xA4" + vs16},
      {"keycap", "1" + vs16 + "\xE2\x83\xA3", "1" + vs16 + "\xE2\x83\xA3"},
      {"family emoji", "\xF0\x9F\x91\xA8" + zwj + "\xF0\x9F\x91\xA9" + zwj + "\xF0\x9F\x91\xA7",
       "\xF0\x9F\x91\xA8" + zwj + "\xF0\x9F\x91\xA9" + zwj + "\xF0\x9F\x91\xA7"},
      {"rainbow flag (selector before the joiner)",
       "\xF0\x9F\x8F\xB3" + vs16 + zwj + "\xF0\x9F\x8C\x88",
       "\xF0\x9F\x8F\xB3" + vs16 + zwj + "\xF0\x9F\x8C\x88"},
      {"skin tone before the joiner", "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD" + zwj + "\xF0\x9F\x92\xBB",
       "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD" + zwj + "\xF0\x9F\x92\xBB"},
      {"joiner after an emoji, before a letter", "\xF0\x9F\x91\xA8" + zwj + "x",
       "\xF0\x9F\x91\xA8" + fffd + "x"},
      // Devanagari KA, virama, joiner, SSA: the half form of a name.
      {"joiner after a virama", "\xE0\xA4\x95\xE0\xA5\x8D" + zwj + "\xE0\xA4\xB7",
       "\xE0\xA4\x95\xE0\xA5\x8D" + zwj + "\xE0\xA4\xB7"},
      {"non-joiner after a virama", "\xE0\xA4\x95\xE0\xA5\x8D" + zwnj + "\xE0\xA4\xB7",
       "\xE0\xA4\x95\xE0\xA5\x8D" + zwnj + "\xE0\xA4\xB7"},
      // Persian "mi-khaham": the non-joiner keeps YEH from joining KHAH.
      {"non-joiner between Arabic letters", "\xD9\x85\xDB\x8C" + zwnj + "\xD8\xAE\xD9\x88",
       "\xD9\x85\xDB\x8C" + zwnj + "\xD8\xAE\xD9\x88"},
      {"non-joiner at the end of Arabic", "\xD9\x85\xDB\x8C" + zwnj, "\xD9\x85\xDB\x8C" + fffd},
      // Black flag, "gbsct", cancel tag: the flag of Scotland.
      {"flag tag sequence",
       "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3"
       "\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF",
       "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3"
       "\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF"},
      {"flag followed by a long tag message",
       "\xF0\x9F\x8F\xB4" +
           [] {
             std::string tags;
             // U+E0061, the tag form of 'a', nine times. With the cancel tag after them that makes
             // ten tags, hence the ten replacement characters expected below; the black flag
             // itself stays.
             for (int i = 0; i < 9; ++i) tags += "\xF3\xA0\x81\xA1";
             return tags + "\xF3\xA0\x81\xBF";
           }(),
       "\xF0\x9F\x8F\xB4" +
           [&] {
             std::string out;
             for (int i = 0; i < 10; ++i) out += fffd;
             return out;
           }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable_text(c.in), c.out) << c.why;
    // The check must agree with the filter: it accepts a text exactly when filtering leaves it
    // unchanged. Rows with equal input and output test the accepting side, the others the refusing
    // side.
    EXPECT_EQ(is_printable_text(c.in), c.in == c.out) << c.why;
    EXPECT_TRUE(is_printable_text(printable_text(c.in))) << c.why;
  }
}

/// `c` as UTF-8.
std::string u8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

/// The black flag, `letters` as tag letters and, when `cancel`, the cancel tag.
std::string tag_flag(std::string_view letters, bool cancel = true) {
  // U+1F3F4 takes four bytes in UTF-8; the row that cuts the flag off with substr(4) relies on
  // this.
  std::string out = u8(0x1F3F4);
  // Tag characters mirror ASCII from U+E0000 on, so 'g' (0x67) becomes U+E0067.
  for (const char letter : letters) out += u8(0xE0000 + static_cast<unsigned char>(letter));
  // The cancel tag counts when a sequence is refused: "gbxyz" gives five letters and the cancel
  // tag, so six replacement characters, while "gbeng" without it gives five.
  return cancel ? out + u8(0xE007F) : out;
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PrintableText, InvisibleAndPrivateCharactersAndMarkStacksNeverReachTheTerminal) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A single combining mark, stacked to test the limit of five after one base. Marks beyond it are
  // dropped without a replacement character, so 300 shrink to five and the following letter comes
  // right after them. A new base restarts the count, and marks with no base have the same limit.
  const std::string acute = u8(0x0301);
  const struct {
    const char* why;
    std::string in;
    std::string out;
  } cases[] = {
      // The line and paragraph separators break a line as a line feed does.
      {"line separator", "a" + u8(0x2028) + "b", "a b"},
      {"paragraph separator", "a" + u8(0x2029) + "b", "a b"},
      {"interlinear annotation", "Team" + u8(0xFFF9) + "A" + u8(0xFFFA) + "hidden" + u8(0xFFFB),
       "Team" + fffd + "A" + fffd + "hidden" + fffd},
      {"noncharacters",
       u8(0xFDD0) + u8(0xFDEF) + u8(0xFFFE) + u8(0xFFFF) + u8(0x1FFFE) + u8(0x10FFFF),
       repeated(fffd, 6)},
      {"private use, all three areas", u8(0xE000) + u8(0xF8FF) + u8(0xF0000) + u8(0x10FFFD),
       repeated(fffd, 4)},
      {"supplementary variation selector", "\xE8\xBE\xBB" + u8(0xE0100), "\xE8\xBE\xBB" + fffd},
      // Combining marks: what writing needs stays, a stack piled over other lines does not.
      {"Vietnamese, two marks", "e" + u8(0x0302) + u8(0x0301), "e" + u8(0x0302) + u8(0x0301)},
      {"Hebrew letter with its points", u8(0x05E9) + u8(0x05BC) + u8(0x05C1) + u8(0x05B8),
       u8(0x05E9) + u8(0x05BC) + u8(0x05C1) + u8(0x05B8)},
      {"five marks stay", "a" + repeated(acute, 5), "a" + repeated(acute, 5)},
      {"300 marks become five", "Z" + repeated(acute, 300) + "x", "Z" + repeated(acute, 5) + "x"},
      {"the count starts again at every base", repeated("a" + repeated(acute, 7), 2),
       repeated("a" + repeated(acute, 5), 2)},
      {"marks with no base", repeated(acute, 9), repeated(acute, 5)},
      // Tags stay only in England's, Scotland's and Wales's flags.
      {"England", tag_flag("gbeng"), tag_flag("gbeng")},
      {"Wales inside a name", "Cymru " + tag_flag("gbwls") + "!",
       "Cymru " + tag_flag("gbwls") + "!"},
      {"well-formed but no flag anyone draws", tag_flag("usca"), u8(0x1F3F4) + repeated(fffd, 5)},
      {"hidden letters in a black-flag sequence", tag_flag("gbxyz"),
       u8(0x1F3F4) + repeated(fffd, 6)},
      {"a flag with a hidden letter more", tag_flag("gbengx"), u8(0x1F3F4) + repeated(fffd, 7)},
      {"no cancel tag", tag_flag("gbeng", false) + "x", u8(0x1F3F4) + repeated(fffd, 5) + "x"},
      {"the letters without the black flag", tag_flag("gbeng").substr(4), repeated(fffd, 6)},
      {"capital tag letters", tag_flag("GBENG"), u8(0x1F3F4) + repeated(fffd, 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable_text(c.in), c.out) << c.why;
    EXPECT_EQ(is_printable_text(c.in), c.in == c.out) << c.why;
    EXPECT_TRUE(is_printable_text(printable_text(c.in))) << c.why;
  }
}

TEST(PrintableText, EveryStringOfADocumentAtAnyDepth) {
  auto document = nlohmann::json::parse(
      R"({"accounts":[{"label":"a\u001b[31m","usage":{"plan_type":"p\u009b"}}],"n":1,
          "k\u001b":"v"})");
  make_strings_printable(document);
  EXPECT_EQ(document["accounts"][0]["label"], "a\xEF\xBF\xBD[31m");
  EXPECT_EQ(document["accounts"][0]["usage"]["plan_type"], "p\xEF\xBF\xBD");
  EXPECT_EQ(document["n"], 1);
  // Only values are filtered; the key keeps its escape character. Had the key been changed, this
  // lookup would insert a null, which does not equal "v".
  EXPECT_EQ(document["k\x1b"], "v");

  // Nesting far deeper than a recursive walk could survive.
  nlohmann::json deep = "\x1b";
  // Each pass moves the value into a new one-element array. A copy would walk through all levels
  // built so far, recursively.
  for (int i = 0; i < 200000; ++i) deep = nlohmann::json::array({std::move(deep)});
  make_strings_printable(deep);
  // Descends by pointer in a loop, so the test itself needs neither recursion nor copies to reach
  // the string in the middle.
  const nlohmann::json* inner = &deep;
  while (inner->is_array()) inner = &(*inner)[0];
  EXPECT_EQ(*inner, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora
