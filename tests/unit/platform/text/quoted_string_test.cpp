/*
 * Runs every text through quote_string in both escape styles and compares the complete quoted
 * result, so each row shows where JSON and TOML agree.
 */
#include "platform/text/quoted_string.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(QuoteString, ShortEscapesAreSharedAndTheRestFollowsTheStyle) {
  const struct {
    std::string text;
    std::string json;
    // The columns part in two rows: 0x1f is written with lower-case hex digits for JSON but
    // upper-case for TOML, and 0x7f stays raw in JSON but is escaped in TOML.
    std::string toml;
  } cases[] = {
      {"", R"("")", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001F")"},
      {"\x7f", "\"\x7f\"", R"("\u007F")"},
      {"/é\xff", "\"/é\xff\"", "\"/é\xff\""},  // bytes at and above 0x80 pass through as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_string(c.text, ControlEscape::Json), c.json) << c.json;
    EXPECT_EQ(quote_string(c.text, ControlEscape::Toml), c.toml) << c.toml;
  }
}

}  // namespace
}  // namespace velmora
