#include "platform/text/token_payload.hpp"

#include <gtest/gtest.h>

#include "platform/text/base64url.hpp"

namespace velmora {
namespace {

using nlohmann::json;

TEST(TokenPayload, UnusedBitsMatterOnlyWhenAsked) {
  // "e30" is "{}"; "e31" spells the same bytes with a stray bit in its last character.
  const struct {
    std::string token;
    std::optional<json> ignored;
    std::optional<json> must_be_zero;
  } cases[] = {
      {"h.e30.s", json::object(), json::object()},
      {"h.e31.s", json::object(), std::nullopt},
      {"h." + base64url_encode(R"({"selected_team_id":"t"})"), json{{"selected_team_id", "t"}},
       json{{"selected_team_id", "t"}}},
      {"e30", std::nullopt, std::nullopt},       // no dot
      {"h.e30=.s", std::nullopt, std::nullopt},  // padding
      {"h." + base64url_encode("{") + ".s", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_token_payload(c.token, PayloadBits::Ignored), c.ignored) << c.token;
    EXPECT_EQ(decode_token_payload(c.token, PayloadBits::MustBeZero), c.must_be_zero) << c.token;
  }
}

TEST(TokenPayload, StrictDecodingOfTheSecondPiece) {
  const std::string payload = base64url_encode(R"({"email":"a@b.c"})");
  const struct {
    std::string token;
    std::optional<json> decoded;
  } cases[] = {
      {"head." + payload + ".sig", json{{"email", "a@b.c"}}},
      {"head." + payload, json{{"email", "a@b.c"}}},  // no signature piece
      {"head." + payload + ".sig.more", json{{"email", "a@b.c"}}},
      {"." + base64url_encode("[1,2]") + ".", json::array({1, 2})},  // any JSON value
      {payload, std::nullopt},                                       // no dot at all
      {"head." + payload + "=.sig", std::nullopt},                   // padding
      {"head.e30+.sig", std::nullopt},                               // outside the alphabet
      {"head.e31.sig", std::nullopt},                                // unused bits set
      {"head." + base64url_encode("not json") + ".sig", std::nullopt},
      {"head..sig", std::nullopt},  // an empty payload is not JSON
      {"head." + base64url_encode(std::string(300, '[') + std::string(300, ']')) + ".sig",
       std::nullopt},  // nested deeper than any document may be
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_token_payload(c.token, PayloadBits::MustBeZero), c.decoded) << c.token;
  }
}

}  // namespace
}  // namespace velmora
