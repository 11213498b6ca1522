/*
 * Runs the usage command with a saved configuration that points at a loopback service. The command
 * loads the configuration, fetches the account list and prints it as a table. On failure it
 * returns an error and leaves the output empty, which the tests check together with the number of
 * requests sent.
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

TEST(UsageCommand, PrintsTheReportOfTheListedDocument) {
  LoopbackStandIn service;
  service.answer(
      "GET /api/velmora/accounts", 200,
      R"({"accounts":[{"id":"a1","label":"alice","provider":"codex","state":"active"}]})");
  TestContext t;
  // Fixes the terminal width so that the expected table does not depend on where the test runs.
  // The columns and their gaps add up to 76, which fits into 80.
  t.env.set("COLUMNS", "80");
  ASSERT_TRUE(save_config(t.env, testing::signed_in_config(service)));
  auto result = run_usage(t.ctx, {});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, 0u);
  // The account has no plan and no usage figures, so the Plan cell stays blank and Use reads "100%
  // left".
  EXPECT_EQ(t.console.out_text(),
            "Credential storage: velmora cloud (Research, team-7)\n"
            "\n"
            "Codex accounts                                                              \n"
            "#    Account               Plan  State           Use               5h       \n"
            "───  ────────────────────  ────  ──────────────  ────────────────  ─────────\n"
            "1    alice                       active          100% left                  \n"
            "\n");
  EXPECT_EQ(t.console.err_text(), "");
}

TEST(UsageCommand, FailuresPrintNothing) {
  LoopbackStandIn service;
  service.answer("GET /api/velmora/accounts", 403, "{}");
  struct Case {
    std::vector<std::string> args;
    bool signed_in;
    std::string message;
    // Bad arguments and a missing sign-in are found before the network is used, hence 0. The
    // refused listing is reported after 2 requests.
    std::size_t requests;
  };
  const std::vector<Case> cases{
      {{"now"}, true, "usage: vl accounts", 0},
      {{}, false, "not signed in; run `vl login`", 0},
      {{},
       true,
       "list velmora accounts: your account does not have permission for this team [HTTP 403]",
       2},
  };
  for (const auto& c : cases) {
    service.clear_requests();
    TestContext t;
    auto config = testing::signed_in_config(service);
    // An empty team id is enough to count as not signed in, though the rest of the configuration
    // is filled.
    if (!c.signed_in) config.teamId.clear();
    ASSERT_TRUE(save_config(t.env, config));
    auto result = run_usage(t.ctx, Args(c.args));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.message);
    EXPECT_EQ(t.console.out_text(), "");
    EXPECT_EQ(service.requests().size(), c.requests) << c.message;
  }
}

}  // namespace
}  // namespace velmora
