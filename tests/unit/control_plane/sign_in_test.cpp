/*
 * Runs sign-in by pasted code and by browser against a fake service, and checks the requests sent,
 * the text printed and the configuration saved. Both flows read the public configuration, obtain a
 * refresh token, trade it for an access token, pick a team and open a route session. The record is
 * written at the end, which is why the failing cases expect no file at all. TestContext supplies
 * the console, browser, clock and configuration file, so the tests read their results there. The
 * closing tests call the team choice and the stored-session refresh directly.
 */
#include <gtest/gtest.h>

#include "cli/sign_in_commands.hpp"
#include "config/config_store.hpp"
#include "control_plane/provider_session.hpp"
#include "control_plane/sign_in.hpp"
#include "control_plane/team_choice.hpp"
#include "support/fake_service.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::CannedAnswer;
using testing::FakeService;
using testing::make_jwt;
using testing::TestContext;

std::optional<std::string> explicit_server(const FakeService& service) { return service.url(); }

TEST(SignIn, CodeSignInWritesTheWholeRecord) {
  FakeService service;
  // The fake builds its access token from these claims, so the test can compute the same token
  // with make_jwt and compare it with the stored value and the headers.
  service.access_claims = {{"sub", "user"}};
  TestContext t;
  // The spaces and newline around the code must be trimmed before it is sent; the request body
  // checked below holds the bare text.
  auto done = sign_in_with_code(t.ctx, "  secret-code \n", explicit_server(service));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(t.console.out_text(), "Signed in to velmora.\n");

  auto config = load_config(t.env);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->apiUrl, service.url());
  // The trailing slash of the configured address is stored as given, yet the request paths below
  // show a single slash after "provider", so joining a path must not double it.
  EXPECT_EQ(config->stackApiUrl, service.url() + "/provider/");
  EXPECT_EQ(config->stackProjectId, "proj-1");
  EXPECT_EQ(config->stackPublishableClientKey, "pck-1");
  EXPECT_EQ(config->stackAccessToken, make_jwt(service.access_claims));
  EXPECT_EQ(config->stackRefreshToken, "refresh-new");
  EXPECT_EQ(config->teamId, "team-a");
  EXPECT_EQ(config->teamName, "Team A");
  EXPECT_EQ(config->routeToken, "vlr_team-a");
  EXPECT_EQ(config->routeTokenExpiresAt, "2030-01-01T00:00:00Z");
  // The route session named no base URL, so the public configuration's is stored.
  EXPECT_EQ(config->openaiBaseUrl, service.url() + "/public-openai");

  // The order follows from what each step needs: the configuration gives the provider address, the
  // code gives refresh-0, the refresh gives the access token, the token lists the teams, and the
  // chosen team goes into the route session request.
  EXPECT_EQ(
      service.request_lines(),
      (std::vector<std::string>{"GET /api/cli/config", "POST /provider/auth/otp/sign-in",
                                "POST /provider/auth/oauth/token", "GET /provider/teams?user_id=me",
                                "POST /api/velmora/route-session"}));
  auto seen = service.requests();
  EXPECT_EQ(seen[1].body, R"({"code":"secret-code"})");
  EXPECT_EQ(seen[1].header("x-stack-project-id"), "proj-1");
  EXPECT_EQ(seen[1].header("x-stack-access-type"), "client");
  EXPECT_EQ(seen[1].header("x-stack-publishable-client-key"), "pck-1");
  // No access token exists yet at this point, so the header has to be absent rather than empty.
  EXPECT_EQ(seen[1].headers.count("x-stack-access-token"), 0u);
  // The refresh spends refresh-0 from the code exchange and gets refresh-new back, which is the
  // one saved and sent from then on. Project and client key travel as form fields here, hence no
  // project header on this request.
  EXPECT_EQ(
      seen[2].body,
      "grant_type=refresh_token&refresh_token=refresh-0&client_id=proj-1&client_secret=pck-1");
  EXPECT_EQ(seen[2].headers.count("x-stack-project-id"), 0u);
  EXPECT_EQ(seen[3].header("x-stack-access-token"), make_jwt(service.access_claims));
  EXPECT_EQ(seen[4].header("authorization"), "Bearer " + make_jwt(service.access_claims));
  EXPECT_EQ(seen[4].header("x-stack-refresh-token"), "refresh-new");
  EXPECT_EQ(seen[4].header("x-orvane-team-id"), "team-a");
  // The route session request has an empty body; tokens and team are passed in headers alone.
  EXPECT_EQ(seen[4].body, "");
}

// Covers the two fallbacks from the other side. Without a rotated token the one from the code
// exchange, refresh-0, must be kept, or the saved record could not be refreshed later. A base URL
// named by the route session wins over the one in the public configuration.
TEST(SignIn, RefreshWithoutNewTokenKeepsTheGivenOne) {
  FakeService service;
  service.rotate_refresh_token = false;
  service.session_base_url = "https://models.example/v1";
  TestContext t;
  ASSERT_TRUE(sign_in_with_code(t.ctx, "c", explicit_server(service)));
  auto config = load_config(t.env);
  EXPECT_EQ(config->stackRefreshToken, "refresh-0");
  EXPECT_EQ(config->openaiBaseUrl, "https://models.example/v1");
}

TEST(SignIn, PastedCodes) {
  struct Case {
    std::string text;
    std::string expected;  // the code sent, or the error
    bool ok;
  };
  // Query values are form-decoded, so %2B becomes a plus sign and a bare plus becomes a space;
  // with two `code` parameters the first is taken. "ab:cd" parses as a URL with the scheme "ab",
  // so it is refused for lacking a `code` instead of being sent as a plain code.
  const std::vector<Case> cases{
      {"https://x.example/magic?a=1&code=first%2Bcode&code=second", "first+code", true},
      {"https://x.example/magic?code=a+b", "a b", true},
      {"plain-code", "plain-code", true},
      {"ab:cd", "the pasted URL does not contain a `code`", false},
      {"https://x.example/magic?c=1", "the pasted URL does not contain a `code`", false},
  };
  for (const auto& c : cases) {
    auto code = sign_in_code_of(c.text);
    if (c.ok) {
      ASSERT_TRUE(code) << c.text;
      EXPECT_EQ(*code, c.expected) << c.text;
    } else {
      ASSERT_FALSE(code) << c.text;
      EXPECT_EQ(code.error().text(), c.expected);
    }
  }
}

TEST(SignIn, CodeFailuresLeaveTheRecordAlone) {
  struct Case {
    std::string code;
    // Request whose answer is replaced; empty leaves the fake's answers as they are, for the case
    // that fails on the input itself.
    std::string key;
    CannedAnswer answer;
    std::string message;
  };
  // The cases stop the flow at different steps, from the blank code that is rejected as input to
  // the route session at the very end. A provider message is shown with its whitespace collapsed,
  // so "Invalid   code\n" reads "Invalid code", but a 401 on the refresh gets the fixed advice to
  // log in again and drops the provider's "no".
  const std::vector<Case> cases{
      {"   ", "", {}, "a sign-in code is required"},
      {"c",
       "POST /provider/auth/otp/sign-in",
       {200, R"({"access_token":"a"})"},
       "Authentication succeeded without returning a refresh token"},
      {"c",
       "POST /provider/auth/otp/sign-in",
       {400, R"({"message":"Invalid   code\n"})"},
       "Invalid code [HTTP 400]"},
      {"c",
       "POST /provider/auth/otp/sign-in",
       {200, "<html>oops</html>"},
       "request velmora session: invalid response: error decoding response body"},
      {"c", "GET /provider/teams", {200, R"({"items":[]})"}, "your velmora account has no teams"},
      {"c",
       "POST /api/velmora/route-session",
       {200, R"({"token":"t","expiresAt":"e"})"},
       "create velmora route session: invalid response: error decoding response body"},
      {"c",
       "POST /provider/auth/oauth/token",
       {401, R"({"message":"no"})"},
       "refresh velmora session: your authorization expired or was revoked; run `vl login` and "
       "retry [HTTP 401]"},
  };
  for (const auto& c : cases) {
    FakeService service;
    if (!c.key.empty()) service.answer(c.key, {c.answer});
    TestContext t;
    auto done = sign_in_with_code(t.ctx, c.code, explicit_server(service));
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error().text(), c.message);
    // No file existed before, so its absence proves that nothing was saved part way, even when the
    // last request is the one that fails.
    EXPECT_FALSE(testing::exists(t.config_file())) << c.message;
    EXPECT_EQ(t.console.out_text(), "");
  }
}

TEST(SignIn, BrowserFlowPrintsTheUrlBeforeOpeningIt) {
  FakeService service;
  // The answers are served in turn. The first poll goes out at once and each "waiting" is followed
  // by a two-second pause, so two of them add up to the four seconds checked below.
  service.answer("POST /provider/auth/cli/poll",
                 {{200, R"({"status":"waiting"})"},
                  {200, R"({"status":"waiting"})"},
                  {200, R"({"status":"success","refresh_token":"refresh-0"})"}});
  TestContext t;
  const std::string expected_url = service.url() + "/confirm?from=cli&login_code=login+1";
  std::string printed_when_opened;
  // Captures the console at the moment the browser is called; looking at the final output could
  // not show that the URL was printed first, which is what lets a user go on if the browser fails
  // to appear.
  t.browser.on_open = [&](const std::string&) { printed_when_opened = t.console.out_text(); };
  auto done = sign_in_with_browser(t.ctx, false, explicit_server(service));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(t.browser.opened, std::vector<std::string>{expected_url});
  EXPECT_EQ(printed_when_opened, "Authorize velmora:\n  " + expected_url + "\n");
  EXPECT_EQ(t.console.out_text(),
            "Authorize velmora:\n  " + expected_url + "\nSigned in to velmora.\n");
  EXPECT_EQ(t.clock.slept(), std::chrono::seconds(4));
  auto seen = service.requests();
  // 900000 milliseconds are the 900 seconds after which polling gives up, so the service and the
  // client agree on when the login code ends.
  EXPECT_EQ(seen[1].body, R"({"expires_in_millis":900000})");
  EXPECT_EQ(seen[2].body, R"({"polling_code":"poll-1"})");
  EXPECT_TRUE(load_config(t.env)->signed_in());
}

// A confirmation address with a scheme other than the web's may be printed but must not reach the
// browser launcher, since the address comes from the service. Sign-in still completes, because
// polling does not depend on the page being opened. Passing false matters: with true no browser
// would be opened for any address.
TEST(SignIn, ConfirmationPageOutsideTheWebIsShownButNotOpened) {
  for (const std::string confirm : {"file:///etc/passwd", "javascript:alert(1)"}) {
    FakeService service;
    const nlohmann::json config{{"version", 3},
                                {"auth",
                                 {{"apiUrl", service.url() + "/provider/"},
                                  {"projectId", "proj-1"},
                                  {"publishableClientKey", "pck-1"},
                                  {"confirmUrl", confirm}}},
                                {"velmora",
                                 {{"sessionUrl", service.url() + "/api/velmora/route-session"},
                                  {"openaiBaseUrl", service.url() + "/public-openai"}}}};
    service.answer("GET /api/cli/config", 200, config.dump());
    TestContext t;
    auto done = sign_in_with_browser(t.ctx, false, explicit_server(service));
    ASSERT_TRUE(done) << confirm << ": " << done.error().text();
    // at(0) would throw on an empty list, but the message after the macro is evaluated only when
    // the check fails, and then the list has an entry.
    EXPECT_TRUE(t.browser.opened.empty()) << t.browser.opened.at(0);
    EXPECT_TRUE(t.console.out_text().starts_with("Authorize velmora:\n  " + confirm))
        << t.console.out_text();
  }
}

/// Records what a sign-in reports, as the command layer would receive it.
class RecordingProgress final : public SignInProgress {
 public:
  // Phases and confirmations share one list, so a single comparison checks their order relative to
  // each other as well as their presence.
  void phase(SignInPhase phase) override {
    events.push_back("phase " + std::to_string(static_cast<int>(phase)));
  }
  // The event is recorded before a refusal, so a refused page still appears in the list. The error
  // returned here is expected to end the sign-in with its text unchanged.
  Result<void> confirm_at(const std::string& url) override {
    events.push_back("confirm " + url);
    if (refuse) return fail("could not show the page");
    return {};
  }
  std::vector<std::string> events;
  bool refuse = false;
};

// Has to format the phase exactly as RecordingProgress::phase does, otherwise the expected lists
// would not match.
std::string phase_event(SignInPhase phase) {
  return "phase " + std::to_string(static_cast<int>(phase));
}

// These flows hand their news to the SignInProgress object and leave console and browser alone;
// printing and opening the page are up to the caller's implementation.
TEST(SignIn, FlowsReportTheirPhasesAndPrintNothing) {
  FakeService service;
  TestContext t;
  RecordingProgress by_code;
  auto coded = code_sign_in(t.ctx, by_code, "c", explicit_server(service));
  ASSERT_TRUE(coded) << coded.error().text();
  EXPECT_EQ(by_code.events, (std::vector<std::string>{phase_event(SignInPhase::ExchangingCode),
                                                      phase_event(SignInPhase::SettingUp)}));
  // The flow returns the record it saved.
  EXPECT_EQ(*coded, *load_config(t.env));

  // Runs on the same context, so an already saved sign-in must not stop a new one. This flow has
  // no code to exchange and reports Starting and Waiting instead, with the confirmation between
  // them.
  RecordingProgress by_browser;
  auto browsed = browser_sign_in(t.ctx, by_browser, explicit_server(service));
  ASSERT_TRUE(browsed) << browsed.error().text();
  EXPECT_EQ(by_browser.events,
            (std::vector<std::string>{
                phase_event(SignInPhase::Starting),
                "confirm " + service.url() + "/confirm?from=cli&login_code=login+1",
                phase_event(SignInPhase::Waiting), phase_event(SignInPhase::SettingUp)}));
  EXPECT_EQ(t.console.out_text(), "");
  EXPECT_EQ(t.console.err_text(), "");
  EXPECT_TRUE(t.browser.opened.empty());
}

TEST(SignIn, RefusedConfirmationPageEndsTheSignInBeforePolling) {
  FakeService service;
  TestContext t;
  RecordingProgress progress;
  progress.refuse = true;
  auto done = browser_sign_in(t.ctx, progress, explicit_server(service));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "could not show the page");
  // Polling after a refusal would wait for an approval the user was never asked for, so no poll
  // request may appear at all.
  for (const auto& line : service.request_lines()) EXPECT_NE(line, "POST /provider/auth/cli/poll");
  EXPECT_FALSE(testing::exists(t.config_file()));
}

TEST(SignIn, BrowserFlowWithoutBrowserOpensNothing) {
  FakeService service;
  TestContext t;
  ASSERT_TRUE(sign_in_with_browser(t.ctx, true, explicit_server(service)));
  EXPECT_TRUE(t.browser.opened.empty());
  EXPECT_TRUE(t.console.out_text().starts_with("Authorize velmora:\n  "));
}

TEST(SignIn, DeadlineEndsPollingWithoutAFurtherPoll) {
  FakeService service;
  // This form of answer repeats for each request, so the login stays undecided until the deadline.
  service.answer("POST /provider/auth/cli/poll", 200, R"({"status":"waiting"})");
  TestContext t;
  auto done = sign_in_with_browser(t.ctx, true, explicit_server(service));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "velmora login expired");
  // After the poll at 898 seconds comes one more two-second pause; the deadline is then checked
  // before another request is made, giving 900 / 2 = 450 polls.
  EXPECT_EQ(t.clock.slept(), std::chrono::seconds(900));
  std::size_t polls = 0;
  for (const auto& line : service.request_lines()) polls += line == "POST /provider/auth/cli/poll";
  EXPECT_EQ(polls, 450u);  // at 0, 2, ... 898 seconds; none at 900
  EXPECT_FALSE(testing::exists(t.config_file()));
}

TEST(SignIn, PollOutcomes) {
  // "expired" and "used" have messages of their own, while other statuses are quoted as
  // unexpected. Quoted text comes from the service, so token-like parts are redacted first. A null
  // refresh token counts as missing, but a status that is not a string, or an empty body, is a
  // decoding error. The custom raw-string delimiter is needed because that text itself contains a
  // parenthesis followed by a quote.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"status":"expired"})", "velmora login expired"},
      {R"({"status":"used"})", "velmora login used"},
      {R"({"status":"pending"})", "velmora login returned unexpected status pending"},
      {R"j({"status":"stuck at sk-live1 (token=vlr_9)"})j",
       "velmora login returned unexpected status stuck at [redacted] (token=[redacted])"},
      {R"({"status":"success"})", "Authentication succeeded without a refresh token"},
      {R"({"status":"success","refresh_token":null})",
       "Authentication succeeded without a refresh token"},
      {R"({"status":5})",
       "request velmora session: invalid response: error decoding response body"},
      {"", "request velmora session: invalid response: error decoding response body"},
  };
  for (const auto& [body, message] : cases) {
    FakeService service;
    service.answer("POST /provider/auth/cli/poll", 200, body);
    TestContext t;
    auto done = sign_in_with_browser(t.ctx, true, explicit_server(service));
    ASSERT_FALSE(done) << body;
    EXPECT_EQ(done.error().text(), message) << body;
    EXPECT_FALSE(testing::exists(t.config_file()));
  }
}

TEST(SignIn, UnusableConfirmationUrl) {
  FakeService service;
  // The session and base URLs are placeholders that would not work either, but the confirmation
  // address is needed earlier, so its error is the one reported, before anything is printed.
  const nlohmann::json config{{"version", 3},
                              {"auth",
                               {{"apiUrl", service.url() + "/provider"},
                                {"projectId", "p"},
                                {"publishableClientKey", "k"},
                                {"confirmUrl", "not a url"}}},
                              {"velmora", {{"sessionUrl", "s"}, {"openaiBaseUrl", "o"}}}};
  service.answer("GET /api/cli/config", 200, config.dump());
  TestContext t;
  auto done = sign_in_with_browser(t.ctx, true, explicit_server(service));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "invalid confirmation URL: relative URL without a base");
  EXPECT_EQ(t.console.out_text(), "");
}

TEST(SignIn, PlainHttpUrlsOfThePublicConfigurationAreNeverUsed) {
  // Names that resolve nowhere: a request that left the machine would fail to connect instead.
  struct Case {
    std::string provider;  // "" for the fake's own
    std::string session_url;
    std::string message;
  };
  // The first case is stopped at the code exchange; the second passes through the provider steps
  // on the fake and is stopped at the route session. The expected text differs from the "could not
  // connect" message of an unreachable host, which is how the test tells a refused URL from an
  // attempted one.
  const std::vector<Case> cases{
      {"http://provider.invalid/provider", "",
       "request velmora session: network request failed; retry shortly"},
      {"", "http://velmora.invalid/api/velmora/route-session",
       "create velmora route session: network request failed; retry shortly"},
  };
  for (const auto& c : cases) {
    FakeService service;
    service.access_claims = {{"sub", "user"}};
    const nlohmann::json config{
        {"version", 3},
        {"auth",
         {{"apiUrl", c.provider.empty() ? service.url() + "/provider" : c.provider},
          {"projectId", "p"},
          {"publishableClientKey", "k"},
          {"confirmUrl", service.url() + "/confirm"}}},
        {"velmora",
         {{"sessionUrl",
           c.session_url.empty() ? service.url() + "/api/velmora/route-session" : c.session_url},
          {"openaiBaseUrl", service.url() + "/v1"}}}};
    service.answer("GET /api/cli/config", 200, config.dump());
    TestContext t;
    auto done = sign_in_with_code(t.ctx, "demo", explicit_server(service));
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error().text(), c.message);
    // Neither case may reach the fake's route session: the first ends before that step, and the
    // second must not fall back from the configured address to the fake.
    for (const auto& line : service.request_lines()) {
      EXPECT_EQ(line.find("route-session"), std::string::npos) << line;
    }
  }
}

TEST(TeamChoice, Rules) {
  const std::vector<nlohmann::json> two{{{"id", "a"}, {"display_name", "A"}},
                                        {{"id", "b"}, {"display_name", "B"}}};
  auto team = [](const nlohmann::json& j) { return StackTeam{j["id"], j["display_name"]}; };
  const std::vector<StackTeam> one_team{team(two[0])};
  const std::vector<StackTeam> two_teams{team(two[0]), team(two[1])};
  const std::string padded =
      "h." + base64url_encode(R"({"selected_team_id":"b"} )") + "=.s";  // padding: no claim
  struct Case {
    std::vector<StackTeam> teams;
    std::string token;
    std::string expected;  // team id or message
  };
  // A single team is taken even if the token names another, as in the first case, where "a" is
  // chosen over the claimed "b". With two teams the claim must be a string equal to one of their
  // ids. An unknown id, a number or a token that cannot be decoded counts as no selection and asks
  // for one; it never falls back to the first team.
  const std::vector<Case> cases{
      {one_team, make_jwt({{"selected_team_id", "b"}}), "a"},
      {two_teams, make_jwt({{"selected_team_id", "b"}}), "b"},
      {two_teams, make_jwt({{"selected_team_id", "c"}}),
       "multiple velmora teams are available; team selection is required"},
      {two_teams, make_jwt({{"selected_team_id", 2}}),
       "multiple velmora teams are available; team selection is required"},
      {two_teams, "no-dots", "multiple velmora teams are available; team selection is required"},
      {two_teams, "h.!!!.s", "multiple velmora teams are available; team selection is required"},
      {two_teams, padded, "multiple velmora teams are available; team selection is required"},
      {{}, make_jwt({{"selected_team_id", "a"}}), "your velmora account has no teams"},
  };
  for (const auto& c : cases) {
    auto chosen = choose_team(c.teams, c.token);
    EXPECT_EQ(chosen ? chosen->id : chosen.error().text(), c.expected) << c.token;
  }
}

// The access token is replaced on both passes, but the refresh token changes only if the service
// sends a new one. Comparing the stored record with the returned one makes sure callers go on with
// exactly what was saved.
TEST(ProviderSession, LoadAndRefreshSavesNewTokens) {
  for (const bool rotate : {true, false}) {
    FakeService service;
    service.rotate_refresh_token = rotate;
    TestContext t;
    ASSERT_TRUE(save_config(t.env, service.signed_in_config()));
    auto config = load_and_refresh(t.ctx);
    ASSERT_TRUE(config) << config.error().text();
    auto stored = load_config(t.env);
    EXPECT_EQ(stored->stackRefreshToken, rotate ? "refresh-new" : "refresh-old");
    EXPECT_EQ(stored->stackAccessToken, make_jwt(service.access_claims));
    EXPECT_EQ(*stored, *config);
  }
}

TEST(ProviderSession, NotSignedInMakesNoRequest) {
  FakeService service;
  TestContext t;
  auto config = service.signed_in_config();
  // The route token alone decides whether the record counts as signed in; the provider tokens left
  // in it must not cause a refresh.
  config.routeToken.clear();
  ASSERT_TRUE(save_config(t.env, config));
  auto refreshed = load_and_refresh(t.ctx);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().text(), "not signed in; run `vl login`");
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace velmora
