/*
 * Runs the doctor command on three stored states and compares the whole report and the exit
 * status, then checks that an extra argument is refused. The config is written to disk first, as
 * the command reads it from there.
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
  // Only the route token differs from the complete config: that alone turns the login line to "not
  // signed in" and the status to 1, while both addresses are still shown.
  Config no_route = signed_in;
  no_route.routeToken.clear();
  struct Case {
    // Without a value no file is saved, which is the state before a first sign-in.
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
    if (c.config) {
      ASSERT_TRUE(save_config(t.env, *c.config));
    }
    auto status = run_doctor(t.ctx, {});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(t.console.out_text(), c.out);
  }
  // The refusal must come before the report, so standard output stays empty.
  TestContext t;
  std::vector<std::string> extra{"--verbose"};
  auto refused = run_doctor(t.ctx, Args(extra));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "usage: vl doctor");
  EXPECT_EQ(t.console.out_text(), "");
}

}  // namespace
}  // namespace velmora
