/*
 * Pins down JSON parsing, encoding and typed field reads. Parsing is tried with repeated keys
 * allowed and refused, with exact error texts, and at the nesting limit; encoding is checked for a
 * stable compact form. Failures come back as results holding an error text, or as empty optionals
 * from the field readers, and the tests inspect these instead of catching exceptions.
 */
#include "platform/text/json.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using nlohmann::json;

TEST(ParseJson, StrictModeRefusesRepeatedKeysAtAnyDepth) {
  struct Case {
    std::string text;
    bool lenient_ok;
    bool strict_ok;
  };
  // Keys must be unique within one object, not across the document: "k" may recur in separate
  // objects. In the sixth case "o" repeats after nested objects have closed, so the outer object's
  // keys must still be remembered by then.
  const Case cases[] = {
      {R"({"a":1,"b":2})", true, true},
      {R"({"a":1,"a":2})", true, false},
      {R"({"x":{"a":1,"a":2}})", true, false},
      {R"([{"a":1},{"a":2}])", true, true},
      {R"({"a":{"a":{"a":1}},"b":{"a":1}})", true, true},
      {R"({"o":{"k":1},"p":[{"k":1,"q":{"k":2}}],"o":2})", true, false},
      {R"({"a":1} trailing)", false, false},
      {"", false, false},
      {"\"\xff\"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text, JsonKeys::LastWins).has_value(), c.lenient_ok) << c.text;
    EXPECT_EQ(parse_json(c.text, JsonKeys::Unique).has_value(), c.strict_ok) << c.text;
  }
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})", JsonKeys::LastWins)->at("a"), 2);
}

TEST(ParseJson, ErrorsAreTheReadersOwnText) {
  // Whole texts are compared, so a change of wording in the JSON library shows up here. Columns
  // count from 1: in the second case two spaces, "a", the colon, a space and tru fill columns 1 to
  // 10, and the reader stops at 11.
  const struct {
    std::string text;
    JsonKeys keys;
    std::string error;
  } cases[] = {
      {"", JsonKeys::LastWins,
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"{\n  \"a\": tru }", JsonKeys::LastWins,
       "parse error at line 2, column 11: syntax error while parsing value - invalid literal; "
       "last read: '\"a\": tru '"},
      {"[1,]", JsonKeys::LastWins,
       "parse error at line 1, column 4: syntax error while parsing value - unexpected ']'; "
       "expected '[', '{', or a literal"},
      {"{} {}", JsonKeys::LastWins,
       "parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
      {R"({"x":{"k":1,"k":2}})", JsonKeys::Unique, "duplicate key `k`"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text, c.keys);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().text(), c.error);
  }
}

/// `depth` arrays (or objects under the key "k") around `inner`.
std::string nested(std::size_t depth, bool objects, std::string_view inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? R"({"k":)" : "[";
  text += inner;
  // Each level closes with a single character, so one append of depth characters balances the
  // openers.
  text.append(depth, objects ? '}' : ']');
  return text;
}

TEST(ParseJson, NestingIsCappedAtTheLimit) {
  // The number is spelled out in the message, so changing kMaxJsonDepth means changing this text
  // too.
  const std::string refused = "nesting deeper than 256 levels";
  // Arrays and objects count towards one shared depth: 128 objects around 128 arrays around []
  // make 257 levels, one too many.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {nested(kMaxJsonDepth, false), true},
      {nested(kMaxJsonDepth, true), true},
      {nested(kMaxJsonDepth / 2, true, nested(kMaxJsonDepth / 2, false, "[]")), false},
      {nested(kMaxJsonDepth + 1, false), false},
      {nested(kMaxJsonDepth + 1, true), false},
      {nested(200'000, false), false},  // far deeper than a recursive reader or writer survives
      {nested(200'000, true), false},
      {std::string(200'000, '['), false},  // refused before the reader sees the end is missing
  };
  for (const auto& c : cases) {
    for (const auto keys : {JsonKeys::LastWins, JsonKeys::Unique}) {
      auto parsed = parse_json(c.text, keys);
      // Asserted, not expected, because error() below is only meaningful on a failed parse. The
      // message prints just 20 characters and the size, as some inputs are 200,000 levels deep.
      ASSERT_EQ(parsed.has_value(), c.accepted) << c.text.substr(0, 20) << "… " << c.text.size();
      if (!c.accepted) {
        EXPECT_EQ(parsed.error().text(), refused);
      }
    }
  }
  // The deepest accepted document encodes back to the same text.
  EXPECT_EQ(encode_json(parse_json(nested(kMaxJsonDepth, true)).value(), "encode test"),
            nested(kMaxJsonDepth, true));
}

TEST(EncodeJson, CompactWithSortedKeys) {
  const json value = parse_json(R"({"b":1,"a":[true,{"d":null,"c":"\u00e9"}],"e":{}})").value();
  auto compact = encode_json(value, "encode test");
  ASSERT_TRUE(compact);
  EXPECT_EQ(*compact, "{\"a\":[true,{\"c\":\"\xc3\xa9\",\"d\":null}],\"b\":1,\"e\":{}}");
  // A lone FF byte is not valid UTF-8, so encoding fails with an error that starts with the
  // caller's label.
  auto refused = encode_json(json::array({"ok", "\xff"}), "encode test");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("encode test: ")) << refused.error().text();
}

TEST(JsonRead, OptionalStringTellsAbsentFromMistyped) {
  const json object = json::parse(R"({"s":"x","n":null,"i":5})");
  using Field = std::optional<std::optional<std::string>>;
  // The outer optional is filled and the inner one empty, meaning absent or null. An empty outer
  // optional means the field has the wrong type, so assigning std::nullopt here would state the
  // opposite case.
  const Field absent = std::optional<std::string>();
  EXPECT_EQ(json_read::optional_string_at(object, "s"), Field(std::optional<std::string>("x")));
  EXPECT_EQ(json_read::optional_string_at(object, "n"), absent);
  EXPECT_EQ(json_read::optional_string_at(object, "missing"), absent);
  EXPECT_FALSE(json_read::optional_string_at(object, "i").has_value());
  EXPECT_EQ(json_read::bool_at(json::parse(R"({"b":true})"), "b"), true);
  // The number 1 is not converted to true.
  EXPECT_FALSE(json_read::bool_at(json::parse(R"({"b":1})"), "b").has_value());
  // Asking an array for a key gives an empty result, not an exception.
  EXPECT_FALSE(json_read::string_at(json::array(), "s").has_value());
}

}  // namespace
}  // namespace velmora
