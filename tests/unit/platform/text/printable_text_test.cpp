#include <gtest/gtest.h>

#include "platform/text/printable_text.hpp"

namespace velmora {
namespace {

TEST(PrintableText, ControlsNeverSurvive) {
  const std::string fffd = "\xEF\xBF\xBD";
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable_text(c.in), c.out) << c.in;
    EXPECT_TRUE(is_printable_text(printable_text(c.in))) << c.in;
  }
  EXPECT_FALSE(is_printable_text("\x1b[2J"));
  EXPECT_FALSE(is_printable_text("\xC2\x9B"));
}

TEST(PrintableText, EveryStringOfADocumentAtAnyDepth) {
  auto document = nlohmann::json::parse(
      R"({"accounts":[{"label":"a\u001b[31m","usage":{"plan_type":"p\u009b"}}],"n":1,
          "k\u001b":"v"})");
  make_strings_printable(document);
  EXPECT_EQ(document["accounts"][0]["label"], "a\xEF\xBF\xBD[31m");
  EXPECT_EQ(document["accounts"][0]["usage"]["plan_type"], "p\xEF\xBF\xBD");
  EXPECT_EQ(document["n"], 1);
  EXPECT_EQ(document["k\x1b"], "v");

  // Nesting far deeper than a recursive walk could survive.
  nlohmann::json deep = "\x1b";
  for (int i = 0; i < 200000; ++i) deep = nlohmann::json::array({std::move(deep)});
  make_strings_printable(deep);
  const nlohmann::json* inner = &deep;
  while (inner->is_array()) inner = &(*inner)[0];
  EXPECT_EQ(*inner, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora
