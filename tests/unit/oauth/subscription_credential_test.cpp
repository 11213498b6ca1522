/*
 * Pins two things about a stored subscription credential: the exact JSON uploaded for each of two
 * providers, and the arithmetic that turns a lifetime or an absolute time in seconds into an
 * expiry in milliseconds. Whole strings are compared, so an extra key, a missing one or a changed
 * order fails the test.
 */
#include "oauth/subscription_credential.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/text/json.hpp"

namespace velmora {
namespace {

/// The credential as `vl add` uploads it.
std::string upload_body(const SubscriptionCredential& credential) {
  return encode_json(to_json_value(credential), "encode subscription credential").value();
}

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

  SubscriptionCredential go;
  go.provider = "opencode-go";
  go.access_token = "at";
  go.refresh_token = "rt";
  go.account_id = "user";
  go.email = "a@b.c";
  go.has_organization_keys = true;
  go.expires_at = 5;
  // With has_organization_keys set, the two organization keys are written as null while they have
  // no value; the codex body above lacks them entirely.
  EXPECT_EQ(upload_body(go),
            R"({"accessToken":"at","accountId":"user","email":"a@b.c","expiresAt":5,)"
            R"("orgId":null,"orgName":null,"provider":"opencode-go","refreshToken":"rt"})");
  go.org_id = "org";
  go.org_name = "Org";
  EXPECT_NE(upload_body(go).find(R"("orgId":"org","orgName":"Org")"), std::string::npos);
}

TEST(SubscriptionCredential, ExpiryIsMillisecondsInUnsignedArithmetic) {
  // 1'000 ms of clock plus 3600 s * 1000 gives 3'601'000 ms.
  EXPECT_EQ(expiry_after(1'000, 3600), 3'601'000u);
  EXPECT_EQ(expiry_after(-5, 1), 1'000u);  // a clock before 1970 counts as 0
  EXPECT_EQ(expiry_after(0, 0), 0u);
  // A server's huge lifetime or `exp` is held at the latest expiry instead of wrapping around.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(expiry_after(1'000, huge), kLatestExpiry);
  // Rounding down in the division loses at most 999 ms, so adding the clock's 1'000 ms passes the
  // limit by at least 1.
  EXPECT_EQ(expiry_after(1'000, kLatestExpiry / 1000), kLatestExpiry);
  EXPECT_EQ(expiry_after(std::numeric_limits<std::int64_t>::max(), 1), kLatestExpiry);
  EXPECT_EQ(expiry_at(huge), kLatestExpiry);
  EXPECT_EQ(expiry_at(1'800'000'000), 1'800'000'000'000u);
}

}  // namespace
}  // namespace velmora
