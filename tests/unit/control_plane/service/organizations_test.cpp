#include <gtest/gtest.h>

#include "cli/handlers.hpp"
#include "config/config_store.hpp"
#include "control_plane/service/organizations.hpp"
#include "support/stand_in.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::LoopbackStandIn;
using testing::TestContext;

Result<ExitStatus> run(Handler handler, TestContext& t, std::vector<std::string> args) {
  return handler(t.ctx, Args(args));
}

TEST(Organizations, SelectionRules) {
  const std::vector<Organization> orgs{
      {"acme", "Other"}, {"o-2", "acme"}, {"o-3", "Büro"}, {"o-4", "Twin"}, {"o-5", "TWIN"}};
  const std::vector<std::pair<std::string, std::string>> cases{
      {"acme", "acme"},  // an identifier wins over another organization's name
      {"ACME", "o-2"},
      {"büro", "o-3"},
      {"BÜRO", "organization `BÜRO` was not found; run `vl org list`"},  // only ASCII folds
      {"twin", "organization name `twin` is ambiguous; use its ID from `vl org list`"},
      {"nope", "organization `nope` was not found; run `vl org list`"},
  };
  for (const auto& [query, expected] : cases) {
    auto selected = select_organization(orgs, query);
    EXPECT_EQ(selected ? selected->id : selected.error().text(), expected) << query;
  }
}

TEST(Organizations, ListMarksTheCurrentOne) {
  for (const bool with_url : {true, false}) {
    devserver::Options options;
    options.organizations_url = with_url;
    LoopbackStandIn service(options);
    const auto refreshed = testing::answer_refreshes(service);
    // Signed in to the second team, so the mark is not simply on the first line.
    Config config = testing::signed_in_config(service);
    config.teamId = testing::kPlatformId;
    config.teamName = testing::kPlatformName;
    TestContext t;
    ASSERT_TRUE(save_config(t.env, config));
    auto listed = run(run_org, t, {"ls"});
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(t.console.out_text(), " \tResearch\tteam-7\n*\tPlatform\tteam-9\n");
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].line(),
              with_url ? "GET /api/velmora/organizations" : "GET /stack/api/v1/teams?user_id=me");
    if (with_url) {
      EXPECT_EQ(seen[2].header("x-orvane-team-id"), "team-9");
    } else {
      EXPECT_EQ(seen[2].header("x-stack-access-token"), refreshed.access);
    }
  }
}

TEST(Organizations, SwitchStoresTheNewRouteSession) {
  LoopbackStandIn service;
  TestContext t;
  Config before = testing::signed_in_config(service);
  before.openaiBaseUrl = "http://127.0.0.1:1/old";
  ASSERT_TRUE(save_config(t.env, before));
  auto switched = run(run_org, t, {"use", "  platform "});
  ASSERT_TRUE(switched) << switched.error().text();
  EXPECT_EQ(t.console.out_text(), "Switched velmora to Platform (team-9).\n");
  auto config = load_config(t.env);
  EXPECT_EQ(config->teamId, "team-9");
  EXPECT_EQ(config->teamName, "Platform");
  EXPECT_NE(config->routeToken, before.routeToken);
  EXPECT_EQ(testing::team_of_route_token(service, config->routeToken), "team-9");
  EXPECT_EQ(config->openaiBaseUrl, service.url() + "/v1");
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].line(), "POST /api/velmora/session");
  EXPECT_EQ(seen[3].header("x-orvane-team-id"), "team-9");
}

TEST(Organizations, SwitchToTheCurrentOneSendsNothingMore) {
  LoopbackStandIn service;
  TestContext t;
  const Config before = testing::signed_in_config(service);
  ASSERT_TRUE(save_config(t.env, before));
  ASSERT_TRUE(run(run_org, t, {"switch", "team-7"}));
  EXPECT_EQ(t.console.out_text(), "Switched velmora to Research (team-7).\n");
  EXPECT_EQ(service.request_lines(),
            (std::vector<std::string>{"POST /stack/api/v1/auth/oauth/token", "GET /api/cli/config",
                                      "GET /api/velmora/organizations"}));
  EXPECT_EQ(load_config(t.env)->routeToken, before.routeToken);
}

TEST(Organizations, FailedSwitchKeepsTheTeam) {
  LoopbackStandIn service;
  service.answer("POST /api/velmora/session", 403, "{}");
  const auto refreshed = testing::answer_refreshes(service);
  TestContext t;
  const Config before = testing::signed_in_config(service);
  ASSERT_TRUE(save_config(t.env, before));
  auto switched = run(run_org, t, {"switch", "team-9"});
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().text(),
            "switch velmora organization: your account does not have permission for this team "
            "[HTTP 403]");
  auto config = load_config(t.env);
  EXPECT_EQ(config->teamId, "team-7");
  EXPECT_EQ(config->routeToken, before.routeToken);
  EXPECT_EQ(config->stackRefreshToken, refreshed.refresh);  // the refresh stays saved
}

TEST(OrgCommand, LocalAnswersAndUsage) {
  LoopbackStandIn service;
  struct Case {
    std::vector<std::string> args;
    bool signed_in;
    std::string expected;  // output or error
  };
  const std::string usage = "usage: vl org [current|list|switch <organization-name-or-id>]";
  const std::vector<Case> cases{
      {{}, true, "Research (team-7)\n"},
      {{"status"}, true, "Research (team-7)\n"},
      {{"current"}, false, "not signed in; run `vl login`"},
      {{"list", "extra"}, true, usage},
      {{"switch"}, true, usage},
      {{"switch", "a", "b"}, true, usage},
      {{"rename"}, true, usage},
      {{"switch", "   "}, true, "usage: vl org switch <organization-name-or-id>"},
      {{"switch", "\xff"}, true, "organization must be valid UTF-8"},
  };
  for (const auto& c : cases) {
    TestContext t;
    auto config = testing::signed_in_config(service);
    if (!c.signed_in) config.routeToken.clear();
    ASSERT_TRUE(save_config(t.env, config));
    auto result = run(run_org, t, c.args);
    EXPECT_EQ(result ? t.console.out_text() : result.error().text(), c.expected);
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace velmora
