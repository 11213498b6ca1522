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

}  // namespace
}  // namespace velmora
