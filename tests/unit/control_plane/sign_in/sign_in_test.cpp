#include <gtest/gtest.h>

#include "cli/sign_in_commands.hpp"
#include "config/config_store.hpp"
#include "control_plane/provider/provider_session.hpp"
#include "control_plane/sign_in/sign_in.hpp"
#include "control_plane/sign_in/team_choice.hpp"
#include "support/jwt.hpp"
#include "support/recording_observer.hpp"
#include "support/stand_in.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::Answer;
using testing::LoopbackStandIn;
using testing::make_jwt;
using testing::ProviderTokens;
using testing::TestContext;

std::optional<std::string> explicit_server(const LoopbackStandIn& service) { return service.url(); }

/// The stand-in's public configuration with `change` applied, answered from now on.
template <typename Change>
void answer_public_config(LoopbackStandIn& service, Change change) {
  // Starts from the service's own values, so a test changes just the fields it cares about and the
  // rest still point at the loopback service. The change has to be made before the document is
  // built from them.
  auto values = devserver::public_config_values(service.state(), service.endpoints());
  change(values);
  service.answer("GET /api/cli/config", 200, devserver::public_config_document(values).dump());
}

/// Its public configuration with the provider's URL ending in a slash and a confirmation page
/// that has a query of its own.
void answer_slash_and_query(LoopbackStandIn& service) {
  // The slash checks that joining a path to the provider's URL gives no double slash. The query
  // checks that the login code is added with '&' and not with a second '?'.
  answer_public_config(service, [](devserver::PublicConfigValues& values) {
    values.auth_api_url += "/";
    values.confirm_url += "?from=cli";
  });
}

/// Answers code sign-ins with a new live session of the stand-in, whose tokens it gives.
ProviderTokens answer_code_sign_in(LoopbackStandIn& service) {
  // The session is opened in the service itself, so that its other routes know these tokens when a
  // test leaves them unscripted.
  const ProviderTokens session = testing::open_provider_session(service);
  service.answer(
      "POST /stack/api/v1/auth/otp/sign-in", 200,
      nlohmann::json{{"access_token", session.access}, {"refresh_token", session.refresh}}.dump());
  return session;
}

/// Answers a browser sign-in's start with the codes "poll-1" and "login 1", its polls with
/// `pending` in turn and then with success.
void answer_browser_sign_in(LoopbackStandIn& service, std::vector<Answer> pending = {}) {
  service.answer("POST /stack/api/v1/auth/cli", 200,
                 R"({"polling_code":"poll-1","login_code":"login 1"})");
  testing::answer_sign_in_polls(service, std::move(pending));
}

TEST(SignIn, CodeSignInWritesTheWholeRecord) {
  LoopbackStandIn service;
  answer_slash_and_query(service);
  const ProviderTokens signed_in = answer_code_sign_in(service);
  // A second pair, apart from the one the code sign-in gives. Keeping both lets the test tell
  // which is used where: the first is good only for the refresh, and the second must appear in
  // later requests and in the record.
  const ProviderTokens refreshed = testing::answer_refreshes(service);
  // A route session that names no base URL.
  service.answer("POST /api/velmora/session", 200,
                 R"({"token":"vlr_new","expiresAt":"2030-01-01T00:00:00Z","openaiBaseUrl":""})");
  TestContext t;
  // The blanks and the line break around the code must be gone by the time it is sent; the body
  // checked below holds just "secret-code".
  auto done = sign_in_with_code(t.ctx, "  secret-code \n", explicit_server(service));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(t.console.out_text(), "Signed in to velmora.\n");

  auto config = load_config(t.env);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->apiUrl, service.url());
  // The record keeps the slash as configured, although the request lines below show a single slash
  // where the paths join.
  EXPECT_EQ(config->stackApiUrl, service.url() + "/stack/api/v1/");
  EXPECT_EQ(config->stackProjectId, devserver::State::kProjectId);
  EXPECT_EQ(config->stackPublishableClientKey, devserver::State::kPublishableKey);
  EXPECT_EQ(config->stackAccessToken, refreshed.access);
  EXPECT_EQ(config->stackRefreshToken, refreshed.refresh);
  EXPECT_EQ(config->teamId, "team-7");
  EXPECT_EQ(config->teamName, "Research");
  EXPECT_EQ(config->routeToken, "vlr_new");
  EXPECT_EQ(config->routeTokenExpiresAt, "2030-01-01T00:00:00Z");
  // The route session named no base URL, so the public configuration's is stored.
  EXPECT_EQ(config->openaiBaseUrl, service.url() + "/v1");

  // Each step needs the one before it: the configuration says where the provider is, the code
  // yields tokens, the refresh replaces them, the new access token lists the teams, and the chosen
  // team goes into the route session request.
  EXPECT_EQ(service.request_lines(),
            (std::vector<std::string>{"GET /api/cli/config", "POST /stack/api/v1/auth/otp/sign-in",
                                      "POST /stack/api/v1/auth/oauth/token",
                                      "GET /stack/api/v1/teams?user_id=me",
                                      "POST /api/velmora/session"}));
  auto seen = service.requests();
  EXPECT_EQ(seen[1].body, R"({"code":"secret-code"})");
  EXPECT_EQ(seen[1].header("x-stack-project-id"), devserver::State::kProjectId);
  EXPECT_EQ(seen[1].header("x-stack-access-type"), "client");
  EXPECT_EQ(seen[1].header("x-stack-publishable-client-key"), devserver::State::kPublishableKey);
  // No session exists yet when the code is exchanged, so there is no access token to send.
  EXPECT_EQ(seen[1].headers.count("x-stack-access-token"), 0u);
  // The refresh is a form post that carries the project and its publishable key as client id and
  // secret. The project header used by the other provider calls is therefore absent, as the check
  // after it shows.
  EXPECT_EQ(seen[2].body, "grant_type=refresh_token&refresh_token=" + signed_in.refresh +
                              "&client_id=velmora-dev-project"
                              "&client_secret=pck_velmora_dev_publishable");
  EXPECT_EQ(seen[2].headers.count("x-stack-project-id"), 0u);
  EXPECT_EQ(seen[3].header("x-stack-access-token"), refreshed.access);
  // Everything the route session needs travels in the headers: the refreshed token pair and the
  // team. The body stays empty.
  EXPECT_EQ(seen[4].header("authorization"), "Bearer " + refreshed.access);
  EXPECT_EQ(seen[4].header("x-stack-refresh-token"), refreshed.refresh);
  EXPECT_EQ(seen[4].header("x-orvane-team-id"), "team-7");
  EXPECT_EQ(seen[4].body, "");
}

TEST(SignIn, RefreshWithoutNewTokenKeepsTheGivenOne) {
  LoopbackStandIn service;
  const ProviderTokens signed_in = answer_code_sign_in(service);
  // Passing false makes the refresh answer with an access token alone, so the refresh token from
  // the sign-in has to be kept.
  testing::answer_refreshes(service, false);
  service.answer(
      "POST /api/velmora/session", 200,
      R"({"token":"vlr_new","expiresAt":"2030-01-01T00:00:00Z","openaiBaseUrl":"https://models.example/v1"})");
  TestContext t;
  ASSERT_TRUE(sign_in_with_code(t.ctx, "c", explicit_server(service)));
  auto config = load_config(t.env);
  EXPECT_EQ(config->stackRefreshToken, signed_in.refresh);
  // A base URL named by the route session wins over the one in the public configuration.
  EXPECT_EQ(config->openaiBaseUrl, "https://models.example/v1");
}

TEST(SignIn, PastedCodes) {
  struct Case {
    std::string text;
    std::string expected;  // the code sent, or the error
    bool ok;
  };
  // A pasted URL gives its first "code" parameter with form decoding, so "first%2Bcode" becomes
  // "first+code" and "a+b" becomes "a b". Text that does not parse as a URL is taken as the code
  // itself. "ab:cd" does parse, with "ab" as its scheme, and so fails for having no such
  // parameter.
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
    // Method and path without the query: the key for the teams also answers the request that is
    // logged with "?user_id=me". An empty key scripts nothing.
    std::string key;
    Answer answer;
    std::string message;
  };
  // Rows with the code "c" fail while the code is exchanged; rows with "demo" get past that on the
  // service's usual answers and fail at a later step. Runs of blanks in a provider's message
  // shrink to one, so "Invalid   code\n" reads "Invalid code". A 401 on the refresh gets the
  // standard advice to log in again, even though its body has a message of its own.
  const std::vector<Case> cases{
      {"   ", "", {}, "a sign-in code is required"},
      {"c",
       "POST /stack/api/v1/auth/otp/sign-in",
       {200, R"({"access_token":"a"})"},
       "Authentication succeeded without returning a refresh token"},
      {"c",
       "POST /stack/api/v1/auth/otp/sign-in",
       {400, R"({"message":"Invalid   code\n"})"},
       "Invalid code [HTTP 400]"},
      {"c",
       "POST /stack/api/v1/auth/otp/sign-in",
       {200, "<html>oops</html>"},
       "request velmora session: invalid response: error decoding response body"},
      {"demo",
       "GET /stack/api/v1/teams",
       {200, R"({"items":[]})"},
       "your velmora account has no teams"},
      {"demo",
       "POST /api/velmora/session",
       {200, R"({"token":"t","expiresAt":"e"})"},
       "create velmora route session: invalid response: error decoding response body"},
      {"demo",
       "POST /stack/api/v1/auth/oauth/token",
       {401, R"({"message":"no"})"},
       "refresh velmora session: your authorization expired or was revoked; run `vl login` and "
       "retry [HTTP 401]"},
  };
  for (const auto& c : cases) {
    LoopbackStandIn service;
    if (!c.key.empty()) service.answer(c.key, {c.answer});
    TestContext t;
    auto done = sign_in_with_code(t.ctx, c.code, explicit_server(service));
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error().text(), c.message);
    // Even the rows that fail after the tokens were obtained must leave no file, since a partial
    // record is not to be saved.
    EXPECT_FALSE(testing::exists(t.config_file())) << c.message;
    EXPECT_EQ(t.console.out_text(), "");
  }
}

TEST(SignIn, BrowserFlowPrintsTheUrlBeforeOpeningIt) {
  LoopbackStandIn service;
  answer_slash_and_query(service);
  answer_browser_sign_in(service,
                         {{200, R"({"status":"waiting"})"}, {200, R"({"status":"waiting"})"}});
  TestContext t;
  // The page already has a query, so the login code follows an '&', and the space in "login 1" is
  // encoded as a plus sign.
  const std::string expected_url = service.url() + "/confirm?from=cli&login_code=login+1";
  std::string printed_when_opened;
  // Copies the output at the moment the browser is asked to open, which is the only way to tell
  // that the URL was printed before and not after.
  t.browser.on_open = [&](const std::string&) { printed_when_opened = t.console.out_text(); };
  auto done = sign_in_with_browser(t.ctx, false, explicit_server(service));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(t.browser.opened, std::vector<std::string>{expected_url});
  EXPECT_EQ(printed_when_opened, "Authorize velmora:\n  " + expected_url + "\n");
  EXPECT_EQ(t.console.out_text(),
            "Authorize velmora:\n  " + expected_url + "\nSigned in to velmora.\n");
  // Two "waiting" answers come before the success, and each is followed by a pause of two seconds,
  // which makes four.
  EXPECT_EQ(t.clock.slept(), std::chrono::seconds(4));
  auto seen = service.requests();
  // 900000 milliseconds are 900 seconds, the same span after which polling gives up.
  EXPECT_EQ(seen[1].body, R"({"expires_in_millis":900000})");
  EXPECT_EQ(seen[2].body, R"({"polling_code":"poll-1"})");
  EXPECT_TRUE(load_config(t.env)->signed_in());
}

TEST(SignIn, ConfirmationPageOutsideTheWebIsShownButNotOpened) {
  // Neither address uses a web scheme, so handing it to the browser could open a local file or run
  // a script. The sign-in itself goes on and succeeds, and the address is still printed for the
  // user.
  for (const std::string confirm : {"file:///etc/passwd", "javascript:alert(1)"}) {
    LoopbackStandIn service;
    answer_public_config(
        service, [&](devserver::PublicConfigValues& values) { values.confirm_url = confirm; });
    answer_browser_sign_in(service);
    TestContext t;
    auto done = sign_in_with_browser(t.ctx, false, explicit_server(service));
    ASSERT_TRUE(done) << confirm << ": " << done.error().text();
    // The at(0) runs only if the check fails, because googletest skips the streamed message on
    // success. An empty list is therefore not read.
    EXPECT_TRUE(t.browser.opened.empty()) << t.browser.opened.at(0);
    EXPECT_TRUE(t.console.out_text().starts_with("Authorize velmora:\n  " + confirm))
        << t.console.out_text();
  }
}

std::string phase_event(FlowPhase phase) {
  return "phase " + std::to_string(static_cast<int>(phase));
}

TEST(SignIn, FlowsReportTheirPhasesAndPrintNothing) {
  LoopbackStandIn service;
  answer_slash_and_query(service);
  answer_browser_sign_in(service);
  TestContext t;
  testing::RecordingObserver by_code;
  auto coded = code_sign_in(t.ctx, by_code, "demo", explicit_server(service));
  ASSERT_TRUE(coded) << coded.error().text();
  EXPECT_EQ(by_code.events(),
            (std::vector<std::string>{phase_event(FlowPhase::ExchangingSignInCode),
                                      phase_event(FlowPhase::SettingUp)}));
  // The flow returns the record it saved.
  EXPECT_EQ(*coded, *load_config(t.env));

  testing::RecordingObserver by_browser;
  auto browsed = browser_sign_in(t.ctx, by_browser, explicit_server(service));
  ASSERT_TRUE(browsed) << browsed.error().text();
  EXPECT_EQ(by_browser.events(),
            (std::vector<std::string>{
                phase_event(FlowPhase::StartingSignIn),
                "confirm " + service.url() + "/confirm?from=cli&login_code=login+1",
                phase_event(FlowPhase::WaitingForSignIn), phase_event(FlowPhase::SettingUp)}));
  EXPECT_EQ(t.console.out_text(), "");
  EXPECT_EQ(t.console.err_text(), "");
  EXPECT_TRUE(t.browser.opened.empty());
}

TEST(SignIn, RefusedConfirmationPageEndsTheSignInBeforePolling) {
  LoopbackStandIn service;
  TestContext t;
  testing::RecordingObserver progress;
  progress.refuse_confirmation = true;
  auto done = browser_sign_in(t.ctx, progress, explicit_server(service));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "could not show the page");
  for (const auto& line : service.request_lines()) {
    EXPECT_NE(line, "POST /stack/api/v1/auth/cli/poll");
  }
  EXPECT_FALSE(testing::exists(t.config_file()));
}

TEST(SignIn, BrowserFlowWithoutBrowserOpensNothing) {
  LoopbackStandIn service;
  answer_browser_sign_in(service);
  TestContext t;
  // The flag set to true asks for no browser. The address is still printed, because the user now
  // has to open it by hand.
  ASSERT_TRUE(sign_in_with_browser(t.ctx, true, explicit_server(service)));
  EXPECT_TRUE(t.browser.opened.empty());
  EXPECT_TRUE(t.console.out_text().starts_with("Authorize velmora:\n  "));
}

TEST(SignIn, DeadlineEndsPollingWithoutAFurtherPoll) {
  // Nobody confirms the sign-in, so the stand-in answers every poll with "waiting".
  LoopbackStandIn service;
  TestContext t;
  auto done = sign_in_with_browser(t.ctx, true, explicit_server(service));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "velmora login expired");
  // Pauses of two seconds add up to 900 after 450 polls. The time is checked again after the last
  // pause, so the flow ends there instead of sending poll 451.
  EXPECT_EQ(t.clock.slept(), std::chrono::seconds(900));
  std::size_t polls = 0;
  for (const auto& line : service.request_lines()) {
    // The comparison counts as 0 or 1, so the sum is the number of polls.
    polls += line == "POST /stack/api/v1/auth/cli/poll";
  }
  EXPECT_EQ(polls, 450u);  // at 0, 2, ... 898 seconds; none at 900
  EXPECT_FALSE(testing::exists(t.config_file()));
}

TEST(SignIn, PollOutcomes) {
  // Only "waiting" keeps the polling going; "pending" ends it like any unexpected status. Such a
  // status is quoted with token-like parts replaced, so "sk-live1" and "vlr_9" do not reach the
  // user. That row's literal needs a delimiter of its own, because its text contains the
  // characters that would close a plain raw string. A success must bring a refresh token, and a
  // null counts as missing.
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
    LoopbackStandIn service;
    service.answer("POST /stack/api/v1/auth/cli/poll", 200, body);
    TestContext t;
    auto done = sign_in_with_browser(t.ctx, true, explicit_server(service));
    ASSERT_FALSE(done) << body;
    EXPECT_EQ(done.error().text(), message) << body;
    // A sign-in that ends at the poll has no tokens to keep, so no file may appear.
    EXPECT_FALSE(testing::exists(t.config_file()));
  }
}

TEST(SignIn, UnusableConfirmationUrl) {
  LoopbackStandIn service;
  answer_public_config(
      service, [](devserver::PublicConfigValues& values) { values.confirm_url = "not a url"; });
  TestContext t;
  auto done = sign_in_with_browser(t.ctx, true, explicit_server(service));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "invalid confirmation URL: relative URL without a base");
  // The confirmation URL is put together before anything is shown, so a bad one leaves no
  // half-printed prompt.
  EXPECT_EQ(t.console.out_text(), "");
}

TEST(SignIn, PlainHttpUrlsOfThePublicConfigurationAreNeverUsed) {
  // Names that resolve nowhere: a request that left the machine would fail to connect instead.
  struct Case {
    std::string provider;  // "" for the stand-in's own
    std::string session_url;
    std::string message;
  };
  // Each row swaps one URL for plain HTTP on a host that is not loopback. The first fails at the
  // first provider request; the second gets through the provider steps and fails only when the
  // route session is created.
  const std::vector<Case> cases{
      {"http://provider.invalid/provider", "",
       "request velmora session: network request failed; retry shortly"},
      {"", "http://velmora.invalid/api/velmora/route-session",
       "create velmora route session: network request failed; retry shortly"},
  };
  for (const auto& c : cases) {
    LoopbackStandIn service;
    answer_public_config(service, [&](devserver::PublicConfigValues& values) {
      // An empty entry keeps the service's own URL, so one row tests one replaced address.
      if (!c.provider.empty()) values.auth_api_url = c.provider;
      if (!c.session_url.empty()) values.session_url = c.session_url;
    });
    TestContext t;
    auto done = sign_in_with_code(t.ctx, "demo", explicit_server(service));
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error().text(), c.message);
    for (const auto& line : service.request_lines()) {
      // "route-session" occurs in the path of the replaced session URL, so finding it in the log
      // would mean that the request had been sent to the loopback service after all.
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
  // The blank after the brace makes the JSON 25 bytes long, which does not divide by three, so its
  // base64 form has room for padding; the 24 bytes without it would fill their groups exactly. The
  // claim names a team from the list, so the padding alone is the reason for ignoring it.
  const std::string padded =
      "h." + base64url_encode(R"({"selected_team_id":"b"} )") + "=.s";  // padding: no claim
  struct Case {
    std::vector<StackTeam> teams;
    std::string token;
    std::string expected;  // team id or message
  };
  // A single team is taken whatever the token claims, so a claim of "b" still gives "a". With two
  // teams the claim has to be a string equal to one of the ids. An unknown id, a number, or a
  // token that cannot be read all end in the same message, and none of them falls back to the
  // first team.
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

TEST(ProviderSession, LoadAndRefreshSavesNewTokens) {
  // With false the provider returns only an access token, and the refresh token already in the
  // record has to survive the save.
  for (const bool rotate : {true, false}) {
    LoopbackStandIn service;
    const ProviderTokens refreshed = testing::answer_refreshes(service, rotate);
    TestContext t;
    const Config before = testing::signed_in_config(service);
    ASSERT_TRUE(save_config(t.env, before));
    auto config = load_and_refresh(t.ctx);
    ASSERT_TRUE(config) << config.error().text();
    auto stored = load_config(t.env);
    EXPECT_EQ(stored->stackRefreshToken, rotate ? refreshed.refresh : before.stackRefreshToken);
    EXPECT_EQ(stored->stackAccessToken, refreshed.access);
    // The caller goes on with the returned record, so it must match the file in full and not just
    // in the two tokens.
    EXPECT_EQ(*stored, *config);
  }
}

TEST(ProviderSession, NotSignedInMakesNoRequest) {
  LoopbackStandIn service;
  TestContext t;
  auto config = testing::signed_in_config(service);
  // The provider tokens stay in the record; a missing route token is enough to count as not signed
  // in.
  config.routeToken.clear();
  ASSERT_TRUE(save_config(t.env, config));
  auto refreshed = load_and_refresh(t.ctx);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().text(), "not signed in; run `vl login`");
  // The check comes before any traffic, so the provider's refresh token is not spent on a record
  // that cannot be used.
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace velmora
