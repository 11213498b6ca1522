/*
 * Pins down the small record and encoding helpers of the OAuth code on fixed inputs: reading
 * claims out of a token, writing a credential as JSON, computing an expiry, and building the PKCE
 * values and the authorization URL. Most expected values are compared whole, so key order, null
 * keys and percent-encoding are part of what the tests fix. The tests share no state; a change to
 * one helper should break only the tests that call it.
 */
#include <gtest/gtest.h>

#include "oauth/pkce.hpp"
#include "oauth/subscription_credential.hpp"
#include "oauth/token_claims.hpp"
#include "platform/net/url/url.hpp"
#include "platform/text/base64url.hpp"
#include "platform/text/json.hpp"

namespace velmora {
namespace {

using nlohmann::json;

// The payload is whatever stands between the first dot and the next dot or the end, so a missing
// signature or extra pieces do no harm. Every failure, from a missing dot to bad JSON, gives
// nullopt and not an error. In the row with unused bits, three characters carry 18 bits but two
// bytes need 16, so the last two bits must be zero.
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

/// The credential as `vl add` uploads it.
std::string upload_body(const SubscriptionCredential& credential) {
  return encode_json(to_json_value(credential), "encode subscription credential").value();
}

// Both strings are compared in full, so a key that is added, dropped or moved fails here.
TEST(SubscriptionCredential, WritesExactlyTheKeysOfItsProviderInByteOrder) {
  SubscriptionCredential codex;
  codex.provider = "codex";
  codex.access_token = "at";
  codex.refresh_token = "rt";
  codex.id_token = "it";
  codex.account_id = "acct";
  codex.email = "a@b.c";
  codex.expires_at = 1'700'003'600'000;
  EXPECT_EQ(upload_body(codex),
            R"({"accessToken":"at","accountId":"acct","email":"a@b.c","expiresAt":1700003600000,)"
            R"("idToken":"it","provider":"codex","refreshToken":"rt"})");

  // The flag alone brings in the two organization keys: with no values set they are written as
  // null, while the codex credential above, which leaves the flag alone, has neither key.
  SubscriptionCredential go;
  go.provider = "opencode-go";
  go.access_token = "at";
  go.refresh_token = "rt";
  go.account_id = "user";
  go.email = "a@b.c";
  go.has_organization_keys = true;
  go.expires_at = 5;
  EXPECT_EQ(upload_body(go),
            R"({"accessToken":"at","accountId":"user","email":"a@b.c","expiresAt":5,)"
            R"("orgId":null,"orgName":null,"provider":"opencode-go","refreshToken":"rt"})");
  go.org_id = "org";
  go.org_name = "Org";
  EXPECT_NE(upload_body(go).find(R"("orgId":"org","orgName":"Org")"), std::string::npos);
}

// The lifetime in seconds is scaled and added to the clock in milliseconds: 1,000 + 3,600 * 1,000
// = 3,601,000.
TEST(SubscriptionCredential, ExpiryIsMillisecondsInUnsignedArithmetic) {
  EXPECT_EQ(expiry_after(1'000, 3600), 3'601'000u);
  EXPECT_EQ(expiry_after(-5, 1), 1'000u);  // a clock before 1970 counts as 0
  EXPECT_EQ(expiry_after(0, 0), 0u);
}

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const PkceValues values = make_pkce_values();
  // 43 characters is what 32 bytes take in unpadded base64url: 42 characters hold 252 bits and the
  // last one holds the remaining 4.
  EXPECT_EQ(values.verifier.size(), 43u);
  EXPECT_EQ(values.state.size(), 43u);
  // The two must differ because the state travels openly in the authorization URL, while the
  // verifier is held back until the code exchange.
  EXPECT_NE(values.verifier, values.state);
  EXPECT_EQ(values.challenge, code_challenge(values.verifier));
  EXPECT_TRUE(base64url_decode_canonical(values.state));
}

TEST(Pkce, AuthorizationUrlHasTheTenPairsInOrderAndNoPlus) {
  auto url = authorization_url({"https://auth.example", "app_client",
                                "http://localhost:1457/auth/callback", "CHALLENGE", "STATE"});
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(*url,
            "https://auth.example/oauth/authorize?response_type=code&client_id=app_client"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A1457%2Fauth%2Fcallback"
            "&scope=openid%20profile%20email%20offline_access%20api.connectors.read"
            "%20api.connectors.invoke&code_challenge=CHALLENGE&code_challenge_method=S256"
            "&id_token_add_organizations=true&codex_cli_simplified_flow=true&state=STATE"
            "&originator=codex_cli_rs");
  // The spaces in the scope must come out as %20; form encoding would have written them as plus
  // signs.
  EXPECT_EQ(url->find('+'), std::string::npos);
}

// A shared prefix is not enough: a differing last byte, an extra byte and an empty side each make
// the comparison false.
TEST(Pkce, StateComparisonNeedsEveryByte) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_FALSE(constant_time_equal("", "a"));
}

}  // namespace
}  // namespace velmora
