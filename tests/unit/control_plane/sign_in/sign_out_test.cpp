/*
 * Checks the logout command from the stored configuration through the outgoing requests to the
 * printed text, against a loopback server. A logout refreshes the tokens, then deletes the route
 * session, then the provider session, with the refreshed pair on both deletes. In the failures
 * tried here the local record is still cleared, and a problem on the remote side shows up as a
 * warning at most. Tests save a configuration before calling logout, because the command takes its
 * state from there.
 */
#include <gtest/gtest.h>

#include "cli/handlers.hpp"
#include "config/config_store.hpp"
#include "support/stand_in.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::LoopbackStandIn;
using testing::TestContext;

Result<ExitStatus> logout(TestContext& t, std::vector<std::string> args = {}) {
  return run_logout(t.ctx, Args(args));
}

// Starts from an empty record and copies just the four connection settings, so the whole-record
// comparison fails if a token or team field survives the logout. The ASSERT leaves this helper
// alone; the calling test carries on.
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
  LoopbackStandIn service;
  const auto refreshed = testing::answer_refreshes(service);
  TestContext t;
  const auto before = testing::signed_in_config(service);
  ASSERT_TRUE(save_config(t.env, before));
  auto result = logout(t);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(t.console.out_text(), "Logged out.\n");
  EXPECT_EQ(t.console.err_text(), "");
  expect_signed_out_locally(t, before);

  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/stack/api/v1/auth/oauth/token");
  EXPECT_EQ(seen[1].line(), "DELETE /api/velmora/session");
  // Expecting the refreshed pair here makes a logout that went on with the stored tokens fail. The
  // route token is not replaced by the refresh, so it comes from the record saved before.
  EXPECT_EQ(seen[1].header("authorization"), "Bearer " + refreshed.access);
  EXPECT_EQ(seen[1].header("x-stack-refresh-token"), refreshed.refresh);
  EXPECT_EQ(seen[1].header("x-orvane-team-id"), "team-7");
  EXPECT_EQ(seen[1].header("x-velmora-route-token"), before.routeToken);
  EXPECT_EQ(seen[2].line(), "DELETE /stack/api/v1/auth/sessions/current");
  EXPECT_EQ(seen[2].body, "{}");
  EXPECT_EQ(seen[2].header("x-stack-access-token"), refreshed.access);
  EXPECT_EQ(seen[2].header("x-stack-refresh-token"), refreshed.refresh);
  EXPECT_EQ(seen[2].header("x-stack-project-id"), devserver::State::kProjectId);
  // The service took both: the route token and the provider session are gone.
  EXPECT_EQ(testing::team_of_route_token(service, before.routeToken), "");
  EXPECT_FALSE(service.state().refresh(refreshed.refresh).access_token);
}

TEST(SignOut, RemoteFailuresAreWarnings) {
  struct Case {
    std::string key;
    int status;
    std::string warning;  // empty: no warning
    // Shows how far the logout got: 1 when the refresh fails, 2 when deleting the route session
    // fails, 3 when the provider's delete was reached.
    std::size_t requests;
  };
  // Statuses 400 and 401 from the provider's delete pass without a warning, while 500 from the
  // same call produces one.
  const std::vector<Case> cases{
      {"DELETE /api/velmora/session", 404, "revoke velmora route token: HTTP 404 Not Found", 2},
      {"DELETE /api/velmora/session", 599,
       "revoke velmora route token: HTTP 599 <unknown status code>", 2},
      {"DELETE /stack/api/v1/auth/sessions/current", 401, "", 3},
      {"DELETE /stack/api/v1/auth/sessions/current", 400, "", 3},
      {"DELETE /stack/api/v1/auth/sessions/current", 500,
       "revoke velmora session: HTTP 500 Internal Server Error", 3},
      {"POST /stack/api/v1/auth/oauth/token", 400,
       "refresh velmora session rejected the request; "
       "verify the supplied code or input [HTTP 400]",
       1},
  };
  for (const auto& c : cases) {
    LoopbackStandIn service;
    service.answer(c.key, c.status, "{}");
    TestContext t;
    const auto before = testing::signed_in_config(service);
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
    LoopbackStandIn gone;  // its port is free again once it stops
    before = testing::signed_in_config(gone);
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
  LoopbackStandIn service;
  TestContext t;
  auto config = testing::signed_in_config(service);
  // An empty route token is enough to count as logged out, though the rest of the signed-in record
  // remains; that rest must stay as it was.
  config.routeToken.clear();
  ASSERT_TRUE(save_config(t.env, config));
  ASSERT_TRUE(logout(t));
  EXPECT_EQ(t.console.out_text(), "Already logged out.\n");
  EXPECT_EQ(*load_config(t.env), config);
  EXPECT_TRUE(service.requests().empty());

  auto extra = logout(t, {"now"});
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().text(), "usage: vl logout");
}

}  // namespace
}  // namespace velmora
