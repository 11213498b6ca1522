#include "oauth/token_claims.hpp"

#include <gtest/gtest.h>

#include "platform/text/base64url.hpp"

namespace velmora {
namespace {

using nlohmann::json;

TEST(TokenClaims, DecodesTheSecondPieceStrictly) {
  const std::string payload = base64url_encode(R"({"email":"a@b.c"})");
  const struct {
    std::string token;
    std::optional<json> claims;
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
    EXPECT_EQ(decode_token_claims(c.token), c.claims) << c.token;
  }
}

}  // namespace
}  // namespace velmora
