/*
 * Drives `run_upgrade` with a recording console and browser to check what it prints, when it opens
 * the page and which arguments it refuses.
 */
#include <gtest/gtest.h>

#include "cli/handlers.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::TestContext;

// The mere presence of `VELMORA_NO_BROWSER` keeps the browser shut, so an empty value and "0"
// count as much as any other. The address is printed in every case.
TEST(UpgradeCommand, PrintsAndOpensThePricingPage) {
  struct Case {
    std::vector<std::string> args;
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
    // Copies the console text at the moment of opening, which shows that the address was printed
    // first and is there even if no browser appears.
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

// The option is matched exactly, including case, and a refusal neither prints nor opens anything.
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
