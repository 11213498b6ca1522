/*
 * Runs the login command against a loopback service, with a scripted console and a recording
 * browser in place of the real ones. A sign-in goes either through a code, given as an argument or
 * typed at a prompt, or through a page that the browser opens and the service sees confirmed. The
 * tests compare the error text, the requests received, the pages opened and the stored
 * configuration.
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

constexpr const char* kUsage =
    "usage: vl login [--server URL] [--no-browser|--device-auth|--code [code-or-URL]]";

TEST(LoginCommand, ArgumentRules) {
  LoopbackStandIn service;
  testing::answer_sign_in_polls(service);
  const std::string url = service.url();
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // the error, or "ok" for a sign-in that succeeded
    std::vector<std::string> input = {};
  };
  // An option after --server is taken as its value, so "--server --no-browser" fails as a URL and
  // not as usage. Without a value --code asks for a line and trims it: " demo " signs in, while
  // blanks alone count as no code.
  const std::vector<Case> cases{
      {{"--server="}, "`--server` requires a URL"},
      {{"--server"}, "`--server` requires a URL"},
      {{"--server", "\xff"}, "`--server` requires a URL"},
      {{"--server", url, "--server=" + url}, "`--server` may only be supplied once"},
      {{"--server", "--no-browser"}, "invalid VELMORA_API_URL: relative URL without a base"},
      {{"--no-browser", "--code"}, kUsage},
      {{"--code", "a", "b"}, kUsage},
      {{"--code", "\xff"}, kUsage},
      {{"--device", "--verbose"}, kUsage},
      {{"--server=" + url, "--code"}, "a sign-in code is required", {"   "}},
      {{"--server=" + url, "--code"}, "a sign-in code is required"},  // end of input
      {{"--code", "demo", "--server", url}, "ok"},
      {{"--server=" + url, "--code"}, "ok", {" demo "}},
      {{"--device", "--server=" + url, "--no-browser", "--device-auth"}, "ok"},
  };
  for (const auto& c : cases) {
    // The service is shared by the cases, so its record is emptied to let the check below prove
    // that a refused command sent no request.
    service.clear_requests();
    TestContext t;
    for (const auto& line : c.input) t.console.add_input_line(line);
    auto result = run_login(t.ctx, Args(c.args));
    EXPECT_EQ(result ? "ok" : result.error().text(), c.expected) << c.args.front();
    if (c.expected == "ok") {
      EXPECT_TRUE(t.browser.opened.empty());
    } else {
      EXPECT_TRUE(service.requests().empty()) << c.args.front();
    }
  }
}

TEST(LoginCommand, QuestionComesBeforeAnyRequest) {
  LoopbackStandIn service;
  TestContext t;
  t.console.add_input_line("demo");
  std::vector<std::string> args{"--server", service.url(), "--code"};
  ASSERT_TRUE(run_login(t.ctx, Args(args)));
  // The prompt ends without a line break and the typed text is not part of the output, so the
  // result follows on the same line.
  EXPECT_EQ(t.console.out_text(), "One-time code or magic link: Signed in to velmora.\n");
  EXPECT_EQ(service.requests()[1].body, R"({"code":"demo"})");
}

TEST(LoginCommand, WithoutATerminalTakesTheBrowserFlow) {
  LoopbackStandIn service;
  TestContext t;  // standard input is not a terminal: no menu
  const std::string confirm_page = service.url() + "/confirm?login_code=";
  // The user confirms the sign-in on the page the browser opened.
  t.browser.on_open = [&](const std::string& url) {
    if (url.starts_with(confirm_page)) {
      service.state().confirm_cli_login(url.substr(confirm_page.size()));
    }
  };
  std::vector<std::string> args{"--server=" + service.url()};
  ASSERT_TRUE(run_login(t.ctx, Args(args)));
  ASSERT_EQ(t.browser.opened.size(), 1u);
  EXPECT_TRUE(t.browser.opened[0].starts_with(confirm_page + "login_")) << t.browser.opened[0];
  EXPECT_TRUE(load_config(t.env)->signed_in());
}

}  // namespace
}  // namespace velmora
