/*
 * Checks the values a PKCE sign-in starts from: the challenge derived from a verifier, a freshly
 * made verifier and state, the authorization URL that carries challenge and state, and the
 * comparison of two states. A published vector pins the derivation first, so the generated
 * challenge can then be checked with the same function.
 */
#include "oauth/pkce.hpp"

#include <gtest/gtest.h>

#include "platform/text/base64url.hpp"

namespace velmora {
namespace {

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const PkceValues values = make_pkce_values();
  // 43 characters are 32 bytes in base64url without padding: 256 bits at 6 per character is 42.7,
  // rounded up.
  EXPECT_EQ(values.verifier.size(), 43u);
  EXPECT_EQ(values.state.size(), 43u);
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
  // Form decoding reads a plus as a space, so the spaces between scopes have to travel as %20.
  EXPECT_EQ(url->find('+'), std::string::npos);
}

TEST(Pkce, StateComparisonNeedsEveryByte) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_FALSE(constant_time_equal("", "a"));
}

}  // namespace
}  // namespace velmora
