#include <gtest/gtest.h>

#include "cli/handlers.hpp"
#include "config/config_store.hpp"
#include "control_plane/organizations.hpp"
#include "support/fake_service.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::FakeService;
using testing::TestContext;

// Calls a handler with the words that follow `org` on the command line. A failure comes back as a
// value, so a test can compare its text.
Result<ExitStatus> run(Handler handler, TestContext& t, std::vector<std::string> args) {
  return handler(t.ctx, Args(args));
}

TEST(Organizations, SelectionRules) {
  // The entries collide on purpose: `acme` is the ID of one and the name of another, and `Twin`
  // and `TWIN` differ only in case.
  const std::vector<Organization> orgs{
      {"acme", "Other"}, {"o-2", "acme"}, {"o-3", "Büro"}, {"o-4", "Twin"}, {"o-5", "TWIN"}};
  // IDs compare with case and names without. `ACME` is therefore no ID, but it folds to the name
  // of o-2. `twin` fits two names and is refused instead of going to the first.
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
    FakeService service;
    service.with_organizations_url = with_url;
    service.teams = {{{"id", "team-b"}, {"display_name", "Provider B"}},
                     {{"id", "team-a"}, {"display_name", "Provider A"}}};
    TestContext t;
    ASSERT_TRUE(save_config(t.env, service.signed_in_config()));
    auto listed = run(run_org, t, {"ls"});
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(t.console.out_text(), with_url ? "*\tTeam A\tteam-a\n \tTeam B\tteam-b\n"
                                             : " \tProvider B\tteam-b\n*\tProvider A\tteam-a\n");
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].method + " " + seen[2].path,
              with_url ? "GET /api/velmora/orgs" : "GET /provider/teams?user_id=me");
    if (with_url) {
      EXPECT_EQ(seen[2].header("x-orvane-team-id"), "team-a");
    } else {
      EXPECT_EQ(seen[2].header("x-stack-access-token"), testing::make_jwt(service.access_claims));
    }
  }
}

TEST(Organizations, SwitchStoresTheNewRouteSession) {
  FakeService service;
  TestContext t;
  ASSERT_TRUE(save_config(t.env, service.signed_in_config()));
  auto switched = run(run_org, t, {"use", "  team b "});
  ASSERT_TRUE(switched) << switched.error().text();
  EXPECT_EQ(t.console.out_text(), "Switched velmora to Team B (team-b).\n");
  auto config = load_config(t.env);
  EXPECT_EQ(config->teamId, "team-b");
  EXPECT_EQ(config->teamName, "Team B");
  EXPECT_EQ(config->routeToken, "vlr_team-b");
  EXPECT_EQ(config->openaiBaseUrl, service.url() + "/public-openai");
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].path, "/api/velmora/route-session");
  EXPECT_EQ(seen[3].header("x-orvane-team-id"), "team-b");
}

TEST(Organizations, SwitchToTheCurrentOneSendsNothingMore) {
  FakeService service;
  TestContext t;
  ASSERT_TRUE(save_config(t.env, service.signed_in_config()));
  ASSERT_TRUE(run(run_org, t, {"switch", "team-a"}));
  EXPECT_EQ(t.console.out_text(), "Switched velmora to Team A (team-a).\n");
  EXPECT_EQ(service.request_lines(),
            (std::vector<std::string>{"POST /provider/auth/oauth/token", "GET /api/cli/config",
                                      "GET /api/velmora/orgs"}));
  EXPECT_EQ(load_config(t.env)->routeToken, "vlr_old");
}

TEST(Organizations, FailedSwitchKeepsTheTeam) {
  FakeService service;
  service.answer("POST /api/velmora/route-session", 403, "{}");
  TestContext t;
  ASSERT_TRUE(save_config(t.env, service.signed_in_config()));
  auto switched = run(run_org, t, {"switch", "team-b"});
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().text(),
            "switch velmora organization: your account does not have permission for this team "
            "[HTTP 403]");
  auto config = load_config(t.env);
  EXPECT_EQ(config->teamId, "team-a");
  EXPECT_EQ(config->routeToken, "vlr_old");
  EXPECT_EQ(config->stackRefreshToken, "refresh-new");  // the refresh stays saved
}

TEST(OrgCommand, LocalAnswersAndUsage) {
  FakeService service;
  struct Case {
    std::vector<std::string> args;
    bool signed_in;
    std::string expected;  // output or error
  };
  const std::string usage = "usage: vl org [current|list|switch <organization-name-or-id>]";
  const std::vector<Case> cases{
      {{}, true, "Team A (team-a)\n"},
      {{"status"}, true, "Team A (team-a)\n"},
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
    auto config = service.signed_in_config();
    if (!c.signed_in) config.routeToken.clear();
    ASSERT_TRUE(save_config(t.env, config));
    auto result = run(run_org, t, c.args);
    EXPECT_EQ(result ? t.console.out_text() : result.error().text(), c.expected);
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace velmora
