/*
 * Checks two commands that print text and return an exit status. The doctor command reads the
 * saved configuration and reports on the login and the addresses in it. The upgrade command prints
 * the pricing link and may open it in the browser. In both, an unexpected argument gives a usage
 * error and no output.
 */
#include <gtest/gtest.h>

#include "cli/handlers.hpp"
#include "config/config_store.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::TestContext;

TEST(DoctorCommand, ReportsTheStoredState) {
  Config signed_in;
  signed_in.apiUrl = "https://api.example";
  signed_in.stackRefreshToken = "r";
  signed_in.teamId = "t";
  signed_in.routeToken = "vlr_x";
  signed_in.openaiBaseUrl = "https://models.example/v1";
  // Clearing the route token alone is enough for the report to say "not signed in", even though
  // the refresh token and team are still there. The addresses are shown all the same.
  Config no_route = signed_in;
  no_route.routeToken.clear();
  struct Case {
    std::optional<Config> config;
    std::string out;
    ExitStatus status;
  };
  const std::vector<Case> cases{
      {std::nullopt,
       "login                not signed in\ndata plane           \ncontrol plane        \n"
       "local daemon         none\n",
       1},
      {no_route,
       "login                not signed in\ndata plane           https://models.example/v1\n"
       "control plane        https://api.example\nlocal daemon         none\n",
       1},
      {signed_in,
       "login                ok\ndata plane           https://models.example/v1\n"
       "control plane        https://api.example\nlocal daemon         none\n",
       0},
  };
  for (const auto& c : cases) {
    TestContext t;
    // With no configuration the file is left absent, which is a normal state: the command still
    // succeeds in reporting, prints empty addresses and returns 1.
    if (c.config) {
      ASSERT_TRUE(save_config(t.env, *c.config));
    }
    auto status = run_doctor(t.ctx, {});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(t.console.out_text(), c.out);
  }
  TestContext t;
  std::vector<std::string> extra{"--verbose"};
  auto refused = run_doctor(t.ctx, Args(extra));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "usage: vl doctor");
  EXPECT_EQ(t.console.out_text(), "");
}

TEST(UpgradeCommand, PrintsAndOpensThePricingPage) {
  struct Case {
    std::vector<std::string> args;
    // The variable counts as soon as it is set, whatever its value: both "" and "0" keep the
    // browser closed. Not set at all is nullopt.
    std::optional<std::string> no_browser_env;
    bool opens;
  };
  const std::vector<Case> cases{
      {{}, std::nullopt, true},
      {{"--no-browser"}, std::nullopt, false},
      {{}, "", false},
      {{}, "0", false},
  };
  for (const auto& c : cases) {
    TestContext t;
    if (c.no_browser_env) t.env.set("VELMORA_NO_BROWSER", *c.no_browser_env);
    std::string printed_when_opened;
    // Copies the output at the moment the browser is opened. Comparing it with the full text later
    // proves that the link was printed first, so the user has it even if no browser appears.
    t.browser.on_open = [&](const std::string&) { printed_when_opened = t.console.out_text(); };
    auto status = run_upgrade(t.ctx, Args(c.args));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0u);
    const std::string text = "Upgrade orvane Pro or Team:\n  https://orvane.dev/pricing\n";
    EXPECT_EQ(t.console.out_text(), text);
    EXPECT_EQ(t.browser.opened.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(t.browser.opened[0], "https://orvane.dev/pricing");
      EXPECT_EQ(printed_when_opened, text);
    }
  }
}

TEST(UpgradeCommand, RefusesOtherArguments) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--NO-BROWSER"}, {"--no-browser", "extra"}, {"\xff"}}) {
    TestContext t;
    auto status = run_upgrade(t.ctx, Args(args));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "usage: vl upgrade [--no-browser]");
    EXPECT_EQ(t.console.out_text(), "");
    EXPECT_TRUE(t.browser.opened.empty());
  }
}

}  // namespace
}  // namespace velmora
