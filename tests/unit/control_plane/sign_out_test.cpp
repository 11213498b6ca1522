/*
 * Runs the logout command against a fake service and checks together what it prints, which
 * requests it sends and in what order, and what configuration remains saved. Each test first saves
 * a configuration obtained from the fake service, which the command then finds through the test
 * environment. Local sign-out is expected to succeed even when the service fails or is gone;
 * remote trouble shows up only as a warning on the error stream.
 */
#include <gtest/gtest.h>

#include "cli/handlers.hpp"
#include "config/config_store.hpp"
#include "support/fake_service.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::FakeService;
using testing::TestContext;

Result<ExitStatus> logout(TestContext& t, std::vector<std::string> args = {}) {
  return run_logout(t.ctx, Args(args));
}

// Compares the whole Config, so everything but the four server settings copied here must be back
// at its default. A new field that should survive logout has to be copied here too.
void expect_signed_out_locally(const TestContext& t, const Config& before) {
  auto after = load_config(t.env);
  ASSERT_TRUE(after);
  Config expected;
  expected.apiUrl = before.apiUrl;
  expected.stackApiUrl = before.stackApiUrl;
  expected.stackProjectId = before.stackProjectId;
  expected.stackPublishableClientKey = before.stackPublishableClientKey;
  EXPECT_EQ(*after, expected);
}

TEST(SignOut, RevokesBothSessionsWithRefreshedTokens) {
  FakeService service;
  TestContext t;
  const auto before = service.signed_in_config();
  ASSERT_TRUE(save_config(t.env, before));
  auto result = logout(t);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(t.console.out_text(), "Logged out.\n");
  EXPECT_EQ(t.console.err_text(), "");
  expect_signed_out_locally(t, before);

  auto seen = service.requests();
  // Fatal on a mismatch because the checks below index three entries. The token refresh has to
  // come first: both revocations carry the tokens it returned.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/provider/auth/oauth/token");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "DELETE /api/velmora/session");
  const std::string access = "Bearer " + testing::make_jwt(service.access_claims);
  EXPECT_EQ(seen[1].header("authorization"), access);
  EXPECT_EQ(seen[1].header("x-stack-refresh-token"), "refresh-new");
  EXPECT_EQ(seen[1].header("x-orvane-team-id"), "team-a");
  EXPECT_EQ(seen[1].header("x-velmora-route-token"), "vlr_old");
  EXPECT_EQ(seen[2].method + " " + seen[2].path, "DELETE /provider/auth/sessions/current");
  EXPECT_EQ(seen[2].body, "{}");
  EXPECT_EQ(seen[2].header("x-stack-access-token"), testing::make_jwt(service.access_claims));
  EXPECT_EQ(seen[2].header("x-stack-refresh-token"), "refresh-new");
  EXPECT_EQ(seen[2].header("x-stack-project-id"), "proj-1");
}

TEST(SignOut, RemoteFailuresAreWarnings) {
  struct Case {
    std::string key;
    int status;
    std::string warning;  // empty: no warning
    std::size_t requests;
  };
  // The request count shows where the sequence stops. A failed refresh ends it after 1 request,
  // and a failed route token revocation after 2, so the provider session is not tried. A 400 or
  // 401 from the provider session gives no warning, while a 500 does.
  const std::vector<Case> cases{
      {"DELETE /api/velmora/session", 404, "revoke velmora route token: HTTP 404 Not Found", 2},
      {"DELETE /api/velmora/session", 599,
       "revoke velmora route token: HTTP 599 <unknown status code>", 2},
      {"DELETE /provider/auth/sessions/current", 401, "", 3},
      {"DELETE /provider/auth/sessions/current", 400, "", 3},
      {"DELETE /provider/auth/sessions/current", 500,
       "revoke velmora session: HTTP 500 Internal Server Error", 3},
      {"POST /provider/auth/oauth/token", 400,
       "refresh velmora session rejected the request; "
       "verify the supplied code or input [HTTP 400]",
       1},
  };
  for (const auto& c : cases) {
    // A new service and context for each case keep request counts and console text from adding up
    // across cases.
    FakeService service;
    service.answer(c.key, c.status, "{}");
    TestContext t;
    const auto before = service.signed_in_config();
    ASSERT_TRUE(save_config(t.env, before));
    ASSERT_TRUE(logout(t));
    EXPECT_EQ(t.console.err_text(),
              c.warning.empty()
                  ? ""
                  : "warning: local logout completed; remote revocation was unavailable: " +
                        c.warning + "\n");
    EXPECT_EQ(t.console.out_text(), "Logged out.\n");
    EXPECT_EQ(service.requests().size(), c.requests) << c.key;
    expect_signed_out_locally(t, before);
  }
}

TEST(SignOut, UnreachableServiceStillLogsOut) {
  TestContext t;
  t.settings.signout_timeout = std::chrono::milliseconds(300);
  Config before;
  {
    FakeService gone;  // its port is free again once it stops
    before = gone.signed_in_config();
  }
  ASSERT_TRUE(save_config(t.env, before));
  ASSERT_TRUE(logout(t));
  EXPECT_EQ(t.console.err_text(),
            "warning: local logout completed; remote revocation was unavailable: refresh velmora "
            "session: could not connect; check DNS, your network, and the configured server\n");
  EXPECT_EQ(t.console.out_text(), "Logged out.\n");
  expect_signed_out_locally(t, before);
}

TEST(SignOut, AlreadyLoggedOutTouchesNothing) {
  FakeService service;
  TestContext t;
  auto config = service.signed_in_config();
  // Clearing the route token alone is enough to count as logged out, although the other saved
  // values remain; they must then stay as they are.
  config.routeToken.clear();
  ASSERT_TRUE(save_config(t.env, config));
  ASSERT_TRUE(logout(t));
  EXPECT_EQ(t.console.out_text(), "Already logged out.\n");
  EXPECT_EQ(*load_config(t.env), config);
  EXPECT_TRUE(service.requests().empty());

  // The state is still logged out here, so getting the usage error shows that arguments are
  // checked before the state.
  auto extra = logout(t, {"now"});
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().text(), "usage: vl logout");
}

}  // namespace
}  // namespace velmora
