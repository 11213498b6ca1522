/*
 * Runs the OpenAI browser authorization from end to end on this machine, with a scripted browser,
 * a local token server and a test console as the other parties. The flow listens on one of two
 * ports and opens a URL; the browser's hook takes the state and port from that URL and sends its
 * planned requests back from a second thread, or a test types the address into the console
 * instead. An accepted callback leads to a POST to the token server, whose body is kept in
 * exchanges. Plans, variables and token replies must be set before the flow starts; visits and
 * exchanges are read once it has returned.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <thread>

#include "oauth/openai_authorization.hpp"
#include "oauth/pkce.hpp"
#include "platform/net/loopback/loopback_server.hpp"
#include "platform/net/url/url.hpp"
#include "support/jwt.hpp"
#include "support/loopback_server.hpp"
#include "support/recording_observer.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::make_jwt;

/// A port that was free a moment ago.
std::uint16_t free_port() {
  // Port 0 lets the system choose. The listener is closed on return so that the flow can bind the
  // same number; a result of 0 means that listening failed.
  auto server = LoopbackServer::listen(0);
  return server ? (*server)->port() : 0;
}

// The URL must parse, since the result is used unchecked. A URL without a query gives an empty
// map, and of a repeated name the last value stays.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> values;
  const auto parsed = parse_url(url);
  for (auto& [name, value] : parse_form(parsed->query.value_or(""))) values[name] = value;
  return values;
}

/// What the acting browser got back for one request.
struct Visit {
  // Stays 0 when the request got no answer, a value no HTTP reply has.
  int status = 0;
  std::string body;
};

/// A browser that, once asked to open the authorization URL, plays the user's consent: it
/// requests the given paths of the callback server (the placeholders {state} and {redirect}
/// filled in from the URL) one after the other, as a browser on this machine would.
class ActingBrowser {
 public:
  // The hook keeps `this`, so the object must stay in place until the flow has opened its URL. It
  // serves one opening: assigning to thread_ while it is still joinable would end the program.
  explicit ActingBrowser(testing::RecordingBrowser& browser) {
    browser.on_open = [this](const std::string& url) {
      const auto query = query_of(url);
      const auto redirect = parse_url(query.at("redirect_uri"));
      const int port = redirect->port.value_or(80);
      std::vector<std::string> targets;
      // The targets are filled in on the caller's thread and copied into the new one, so the
      // requests do not touch plan.
      for (std::string target : plan) {
        replace(target, "{state}", query.at("state"));
        targets.push_back(target);
      }
      // The requests get their own thread so that the hook returns at once and the flow can go on
      // to wait for the callback.
      thread_ = std::thread([this, port, targets] {
        for (const auto& target : targets) {
          httplib::Client client("127.0.0.1", port);
          client.set_read_timeout(std::chrono::seconds(20));
          auto result = client.Get(target);
          std::lock_guard lock(mutex_);
          // A failed request is stored as an empty Visit, which keeps the visits in step with the
          // plan: visits[1] is the answer to plan[1].
          visits_.push_back(result ? Visit{result->status, result->body} : Visit{});
        }
      });
    };
  }
  // The thread uses this object's members, so it has to finish before they are destroyed.
  ~ActingBrowser() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits until the whole plan has been played, so the list is complete. Called before the URL is
  // opened there is no thread to wait for, and the list is empty.
  std::vector<Visit> visits() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return visits_;
  }
  std::vector<std::string> plan;

 private:
  static void replace(std::string& text, std::string_view from, const std::string& to) {
    // Each search starts again at the beginning, so `to` must not contain `from`, or the loop
    // would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from)) {
      text.replace(at, from.size(), to);
    }
  }
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Visit> visits_;
};

// The callback server's whole reply body, so that the tests compare pages exactly and not just
// their message.
std::string page(std::string_view message) {
  return "<!doctype html><meta charset=utf-8><title>velmora</title><body><p>" +
         std::string(message) + "</p>";
}

class OpenAiAuthorizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads token_status and token_body when a request arrives, so a test may change
    // them after the server has started, as long as no flow is under way.
    token_server.server.Post("/oauth/token",
                             [this](const httplib::Request& req, httplib::Response& res) {
                               exchanges.push_back(req.body);
                               res.status = token_status;
                               res.set_content(token_body.dump(), "application/json");
                             });
    token_server.start();
    t.env.set("VELMORA_OPENAI_AUTH_URL", token_server.url());
    t.settings.codex_client_id = "app_test";
    // Free ports keep the tests from depending on the fixed ones used outside them, which another
    // program may hold.
    ports = {free_port(), free_port()};
  }
  // The server stops after the context's kept-alive connection has closed.
  void TearDown() override { t.close_connections(); }

  Result<SubscriptionCredential> run() { return openai_authorization(t.ctx, observer, ports); }

  // Entries of `extra` are added to the two default claims or replace them; an empty argument
  // gives the defaults.
  static json claims_with(json extra) {
    json claims = {{"email", "pat@example.com"}, {"chatgpt_account_id", "acct-1"}};
    for (auto& [key, value] : extra.items()) claims[key] = value;
    return claims;
  }

  testing::TestContext t;
  testing::RecordingObserver observer;
  // Declared after t, whose browser it hooks, so it is destroyed first and its thread has ended
  // before the context goes.
  ActingBrowser browser{t.browser};
  testing::LoopbackServer token_server;
  // The raw body of each request to the token server, in order of arrival; an empty list shows
  // that a flow stopped before the exchange.
  std::vector<std::string> exchanges;
  int token_status = 200;
  json token_body = {{"access_token", "at-1"},
                     {"refresh_token", "rt-1"},
                     {"id_token", make_jwt(claims_with({}))},
                     {"expires_in", 864000}};
  std::array<std::uint16_t, 2> ports{};
};

TEST_F(OpenAiAuthorizationTest, SiteIconFirstThenCallbackGivesTheCredential) {
  t.clock.set_event_grace(std::chrono::seconds(20));
  browser.plan = {"/favicon.ico", "/auth/callback?code=the%2Bcode&state={state}"};
  auto credential = run();
  ASSERT_TRUE(credential) << credential.error().text();

  const auto visits = browser.visits();
  ASSERT_EQ(visits.size(), 2u);
  // The icon request is turned away without ending the wait, or the real callback after it would
  // find no server.
  EXPECT_EQ(visits[0].status, 404);
  EXPECT_EQ(visits[1].status, 200);
  EXPECT_EQ(visits[1].body, page("velmora is authorized. You can close this tab."));

  ASSERT_EQ(t.browser.opened.size(), 1u);
  const auto query = query_of(t.browser.opened[0]);
  const std::string redirect = "http://localhost:" + std::to_string(ports[0]) + "/auth/callback";
  EXPECT_EQ(query.at("redirect_uri"), redirect);
  EXPECT_EQ(query.at("client_id"), "app_test");
  ASSERT_EQ(exchanges.size(), 1u);
  const auto form = parse_form(exchanges[0]);
  ASSERT_EQ(form.size(), 5u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  // The callback carried the%2Bcode, which decodes to the+code. It has to be encoded again for the
  // form: a bare + would be read there as a space.
  EXPECT_EQ(form[1].second, "the+code");
  EXPECT_EQ(form[2].second, redirect);
  EXPECT_EQ(form[3].second, "app_test");
  EXPECT_EQ(form[4].first, "code_verifier");
  // Ties the two halves of PKCE together: the challenge in the URL must be the one derived from
  // the verifier sent with the code.
  EXPECT_EQ(code_challenge(form[4].second), query.at("code_challenge"));

  EXPECT_EQ(credential->provider, "codex");
  EXPECT_EQ(credential->access_token, "at-1");
  EXPECT_EQ(credential->refresh_token, "rt-1");
  EXPECT_EQ(credential->account_id, "acct-1");
  EXPECT_EQ(credential->email, "pat@example.com");
  // expires_in counts seconds: 864'000 of them, ten days, make 864'000'000 milliseconds on top of
  // the clock's time.
  EXPECT_EQ(credential->expires_at, static_cast<std::uint64_t>(t.clock.wall_ms()) + 864'000'000u);
  EXPECT_FALSE(credential->has_organization_keys);

  // The URL is shown before the browser is asked; the waits end before the flow returns.
  const auto events = observer.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "url " + t.browser.opened[0]);
  EXPECT_EQ(events[1], "phase " + std::to_string(static_cast<int>(FlowPhase::WaitingForOpenAI)));
  EXPECT_EQ(events[2], "phase " + std::to_string(static_cast<int>(FlowPhase::CompletingOpenAI)));
  EXPECT_EQ(events[3], "ended");
}

// Each callback here ends the flow with an error before any exchange. An error parameter that is
// present but empty still counts as an error, which gives the message that ends in a colon and a
// space.
TEST_F(OpenAiAuthorizationTest, CallbackFailuresInTheirOrder) {
  const struct {
    std::string target;
    std::string message;
    int status;
    std::string body;
  } cases[] = {
      // The state is checked before the error, the error before the code.
      {"/auth/callback?error=access_denied&state=wrong", "OpenAI returned an invalid OAuth state",
       400, page("Invalid OAuth state")},
      {"/auth/callback?code=c", "OpenAI returned an invalid OAuth state", 400,
       page("Invalid OAuth state")},
      {"/auth/callback?error=access_denied&code=c&state={state}",
       "OpenAI authorization failed: access_denied", 400, page("Authorization failed")},
      {"/auth/callback?error=&state={state}", "OpenAI authorization failed: ", 400,
       page("Authorization failed")},
      {"/auth/callback?state={state}", "OpenAI returned no authorization code", 500, ""},
  };
  for (const auto& c : cases) {
    // A new context for each case gives it its own browser hook and its own list of opened URLs;
    // only the token server is shared.
    testing::TestContext fresh;
    fresh.env.set("VELMORA_OPENAI_AUTH_URL", token_server.url());
    ActingBrowser acting(fresh.browser);
    acting.plan = {c.target};
    fresh.clock.set_event_grace(std::chrono::seconds(20));
    testing::RecordingObserver events;
    auto result = openai_authorization(fresh.ctx, events, {free_port(), free_port()});
    ASSERT_FALSE(result) << c.target;
    EXPECT_EQ(result.error().text(), c.message) << c.target;
    const auto visits = acting.visits();
    ASSERT_EQ(visits.size(), 1u);
    // A wrong state or a reported error is answered with 400 and a page, a missing code with 500
    // and an empty body.
    EXPECT_EQ(visits[0].status, c.status) << c.target;
    EXPECT_EQ(visits[0].body, c.body) << c.target;
    EXPECT_EQ(events.events().back(), "ended");
  }
  // Covers all the cases at once, since they all point at the fixture's token server.
  EXPECT_TRUE(exchanges.empty());
}

TEST_F(OpenAiAuthorizationTest, TimesOutAfterFiveMinutesOfOneSecondWaits) {
  // The browser's plan is empty, so the URL is opened but no callback comes.
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "OpenAI authorization timed out");
  // The five minutes pass on the test clock. Only their total is checked, not the length of the
  // single waits.
  EXPECT_EQ(t.clock.slept(), std::chrono::seconds(300));
}

TEST_F(OpenAiAuthorizationTest, TakenPortsMoveToTheSecondOrFail) {
  // Held until the test ends, so the first port is refused in both runs.
  auto first = LoopbackServer::listen(ports[0]);
  ASSERT_TRUE(first);
  t.clock.set_event_grace(std::chrono::seconds(20));
  browser.plan = {"/auth/callback?code=c&state={state}"};
  ASSERT_TRUE(run());
  EXPECT_EQ(query_of(t.browser.opened.at(0)).at("redirect_uri"),
            "http://localhost:" + std::to_string(ports[1]) + "/auth/callback");

  // Binding this port also shows that the finished flow has closed its own listener.
  auto second = LoopbackServer::listen(ports[1]);
  ASSERT_TRUE(second);
  testing::RecordingObserver unused;
  auto result = openai_authorization(t.ctx, unused, ports);
  ASSERT_FALSE(result);
  // The system's own refusal of a port in use.
  const auto taken = LoopbackServer::listen(ports[1]);
  ASSERT_FALSE(taken);
  // The message names the ports that were tried (1455 and 1457 outside the tests).
  EXPECT_EQ(result.error().text(), "start OAuth callback on the official Codex ports " +
                                       std::to_string(ports[0]) + " or " +
                                       std::to_string(ports[1]) + ": " + taken.error());
  // Still the one URL from the first run: without a port the flow fails before it opens a browser.
  EXPECT_EQ(t.browser.opened.size(), 1u);
}

TEST_F(OpenAiAuthorizationTest, ExchangeAndTokenFailures) {
  const json good_id = make_jwt(claims_with({}));
  // A missing id_token or a negative expires_in makes the whole reply undecodable. The ID token's
  // content is judged after that, with messages of its own: opaque text, no account ID, or an
  // email that is not a string.
  const struct {
    int status;
    json body;
    std::string message;
  } cases[] = {
      {401, json{{"error", "invalid_grant"}},
       "exchange OpenAI authorization: HTTP 401 Unauthorized"},
      {200, json{{"access_token", "a"}, {"refresh_token", "r"}},
       "exchange OpenAI authorization: invalid response: error decoding response body"},
      {200,
       json{{"access_token", "a"},
            {"refresh_token", "r"},
            {"id_token", good_id},
            {"expires_in", -1}},
       "exchange OpenAI authorization: invalid response: error decoding response body"},
      {200, json{{"access_token", "a"}, {"refresh_token", "r"}, {"id_token", "opaque"}},
       "invalid OpenAI ID token"},
      {200,
       json{
           {"access_token", "a"}, {"refresh_token", "r"}, {"id_token", make_jwt({{"email", "e"}})}},
       "OpenAI token contains no account ID"},
      {200,
       json{{"access_token", "a"},
            {"refresh_token", "r"},
            {"id_token", make_jwt({{"chatgpt_account_id", "x"}, {"email", 5}})}},
       "OpenAI token contains no email"},
  };
  for (const auto& c : cases) {
    // The previous flow has returned by now, so no request is reading these two while they change.
    token_status = c.status;
    token_body = c.body;
    testing::TestContext fresh;
    fresh.env.set("VELMORA_OPENAI_AUTH_URL", token_server.url());
    ActingBrowser acting(fresh.browser);
    acting.plan = {"/auth/callback?code=c&state={state}"};
    fresh.clock.set_event_grace(std::chrono::seconds(20));
    testing::RecordingObserver events;
    auto result = openai_authorization(fresh.ctx, events, {free_port(), free_port()});
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().text(), c.message);
    // The browser was told of success before the exchange.
    EXPECT_EQ(acting.visits().at(0).status, 200);
  }
}

TEST_F(OpenAiAuthorizationTest, MissingLifetimeMeansOneHour) {
  // With no lifetime in the reply the flow assumes 3600 seconds, which is 3'600'000 milliseconds.
  token_body.erase("expires_in");
  t.clock.set_event_grace(std::chrono::seconds(20));
  browser.plan = {"/auth/callback?code=c&state={state}"};
  auto credential = run();
  ASSERT_TRUE(credential) << credential.error().text();
  EXPECT_EQ(credential->expires_at, static_cast<std::uint64_t>(t.clock.wall_ms()) + 3'600'000u);
}

TEST_F(OpenAiAuthorizationTest, OverrideMustBeHttpsOrLoopback) {
  // One address for each reason: plain http to a host that is not loopback, a scheme other than
  // http or https even on loopback, and text that does not parse.
  for (const std::string bad : {"http://auth.example", "ftp://127.0.0.1", "not a url"}) {
    t.env.set("VELMORA_OPENAI_AUTH_URL", bad);
    auto result = run();
    ASSERT_FALSE(result) << bad;
    EXPECT_TRUE(result.error().text().starts_with("invalid VELMORA_OPENAI_AUTH_URL: "))
        << result.error().text();
  }
  // Nothing listened: the first port is still free.
  EXPECT_TRUE(LoopbackServer::listen(ports[0]));
  // The override is checked before anything is shown or opened, so a bad one leaves no trace.
  EXPECT_TRUE(t.browser.opened.empty());
}

/// Fills the placeholder {state} of `text` with the state of the authorization URL `url`.
std::string with_state(std::string text, const std::string& url) {
  const std::string state = query_of(url).at("state");
  for (auto at = text.find("{state}"); at != std::string::npos; at = text.find("{state}")) {
    // 7 is the length of "{state}".
    text.replace(at, 7, state);
  }
  return text;
}

TEST_F(OpenAiAuthorizationTest, AddressTypedIntoTheTerminalIsTakenAsTheCallback) {
  // Port 1455 is not the port the flow listens on here, and the address is accepted all the same.
  const std::string good = "http://localhost:1455/auth/callback?code=pasted&state={state}";
  const struct {
    std::vector<std::string> lines;  // typed once the URL is shown
    std::string message;             // "" when the flow succeeds with the code "pasted"
    std::size_t answered = 0;        // lines answered as not the address (blank ones are not)
  } cases[] = {
      // Other lines are answered and the wait goes on; white space and a bracketed paste's
      // markers come off.
      {{"what now?", "", " \x1b[200~" + good + "\x1b[201~ \r"}, "", 1},
      {{"https://127.0.0.1:9/auth/callback?state={state}&code=pasted"}, ""},
      {{"http://localhost:1455/auth/callback?code=pasted&state=wrong"},
       "OpenAI returned an invalid OAuth state"},
      {{"http://localhost:1455/auth/callback?error=access_denied&code=c&state={state}"},
       "OpenAI authorization failed: access_denied"},
      {{"http://localhost:1455/auth/callback?state={state}"},
       "OpenAI returned no authorization code"},
      {{"/auth/callback?code=pasted&state={state}",
        "http://localhost:1455/auth/callback/?code=pasted&state={state}",
        "localhost:1455/auth/callback?code=pasted&state={state}",
        "file:///auth/callback?code=pasted&state={state}"},
       "OpenAI authorization timed out",
       4},
  };
  for (const auto& c : cases) {
    // The first argument makes standard input a terminal; without it the typed lines would not be
    // read.
    testing::TestContext fresh(true, false, false);
    fresh.env.set("VELMORA_OPENAI_AUTH_URL", token_server.url());
    fresh.browser.on_open = [&](const std::string& url) {
      // The lines can only be typed now, because the state they must carry is first known from the
      // opened URL.
      for (const auto& line : c.lines) fresh.console.add_input_line(with_state(line, url));
    };
    testing::RecordingObserver events;
    // The token server is shared by all cases, so the list is emptied for the count below to be
    // this case's own.
    exchanges.clear();
    // Kept in a variable because the expected answer names the first port.
    const std::array<std::uint16_t, 2> ports{free_port(), free_port()};
    auto result = openai_authorization(fresh.ctx, events, ports);
    const auto seen = events.events();
    const std::string answer =
        "ignored line, expected http://localhost:" + std::to_string(ports[0]) + "/auth/callback";
    EXPECT_EQ(static_cast<std::size_t>(std::count(seen.begin(), seen.end(), answer)), c.answered)
        << c.lines.back();
    if (c.message.empty()) {
      ASSERT_TRUE(result) << c.lines.back() << ": " << result.error().text();
      ASSERT_EQ(exchanges.size(), 1u);
      EXPECT_EQ(parse_form(exchanges[0])[1].second, "pasted");
      EXPECT_EQ(result->account_id, "acct-1");
    } else {
      ASSERT_FALSE(result) << c.lines.back();
      EXPECT_EQ(result.error().text(), c.message);
      // A refused address must not cost a request to the token server.
      EXPECT_TRUE(exchanges.empty()) << c.lines.back();
    }
    EXPECT_EQ(events.events().back(), "ended");
  }
}

TEST_F(OpenAiAuthorizationTest, TerminalAndBrowserBothHeardWhicheverComesFirst) {
  // The browser comes back while the terminal is read; a line that is no address changes
  // nothing, and an input that ends leaves the browser's way open.
  for (const bool input_ends : {false, true}) {
    // Input is a terminal here, so the flow listens to the console and the callback server
    // together.
    testing::TestContext fresh(true, false, false);
    fresh.env.set("VELMORA_OPENAI_AUTH_URL", token_server.url());
    fresh.console.add_input_line("hello");
    if (input_ends) fresh.console.end_input();
    ActingBrowser acting(fresh.browser);
    acting.plan = {"/favicon.ico", "/favicon.ico", "/auth/callback?code=c&state={state}"};
    fresh.clock.set_event_grace(std::chrono::seconds(20));
    testing::RecordingObserver events;
    auto result = openai_authorization(fresh.ctx, events, {free_port(), free_port()});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(acting.visits().at(2).status, 200);
    // One look at the terminal before each request; none after it has ended.
    EXPECT_EQ(fresh.console.bounded_reads(), input_ends ? 2 : 3);
  }
}

TEST_F(OpenAiAuthorizationTest, InputThatIsNoTerminalIsNeverRead) {
  // The line is a valid callback address with the right state, so the timeout shows that it was
  // not taken.
  t.browser.on_open = [this](const std::string& url) {
    t.console.add_input_line(
        with_state("http://localhost:1455/auth/callback?code=c&state={state}", url));
  };
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "OpenAI authorization timed out");
  EXPECT_EQ(t.console.bounded_reads(), 0);
  // The line is still there for whatever reads standard input next.
  auto line = t.console.read_line();
  ASSERT_TRUE(line && *line);
  EXPECT_TRUE(line->value().starts_with("http://localhost:1455/auth/callback?code=c&state="));
}

TEST_F(OpenAiAuthorizationTest, NoBrowserIsReportedBeforeTheWait) {
  const struct {
    bool browser, terminal;
    std::vector<std::string> between;  // events between the URL and the wait
  } cases[] = {
      {true, true, {}},
      {false, true, {"no browser, paste"}},
      {false, false, {"no browser"}},
  };
  for (const auto& c : cases) {
    testing::TestContext fresh(c.terminal, false, false);
    fresh.env.set("VELMORA_OPENAI_AUTH_URL", token_server.url());
    fresh.browser.available = c.browser;
    testing::RecordingObserver events;
    // Nobody answers in any of the cases, so each flow fails; the test is about the events on the
    // way there.
    ASSERT_FALSE(openai_authorization(fresh.ctx, events, {free_port(), free_port()}));
    auto seen = events.events();
    // Guards the indexing below: the URL, the events between and the phase must all be present.
    ASSERT_GE(seen.size(), 2u + c.between.size());
    EXPECT_TRUE(seen[0].starts_with("url "));
    EXPECT_EQ(
        std::vector<std::string>(seen.begin() + 1,
                                 seen.begin() + 1 + static_cast<std::ptrdiff_t>(c.between.size())),
        c.between);
    // The phase follows directly: with one event between, seen[0] is the URL, seen[1] is "no
    // browser" and seen[2] the phase.
    EXPECT_EQ(seen[1 + c.between.size()],
              "phase " + std::to_string(static_cast<int>(FlowPhase::WaitingForOpenAI)));
    // The browser is asked all the same: a failure to open is silent.
    EXPECT_EQ(fresh.browser.opened.size(), 1u);
  }
}

// The top-level claim comes first, then the one inside the namespace, then the first
// organization's id. In the third case the 7 is no usable ID and also shuts out "inner", so the
// search goes on to org-1. Values that are not strings, an empty organization list and claims that
// are not an object give no ID.
TEST(OpenAiAccountId, FollowsTheClaimOrder) {
  const std::string ns = "https://api.openai.com/auth";
  const json orgs = json::array({{{"id", "org-1"}}, {{"id", "org-2"}}});
  const struct {
    json claims;
    std::optional<std::string> id;
  } cases[] = {
      {{{"chatgpt_account_id", "top"}, {ns, {{"chatgpt_account_id", "inner"}}}}, "top"},
      {{{ns, {{"chatgpt_account_id", "inner"}}}, {"organizations", orgs}}, "inner"},
      // A top-level value that is not a string hides the namespace claim.
      {{{"chatgpt_account_id", 7},
        {ns, {{"chatgpt_account_id", "inner"}}},
        {"organizations", orgs}},
       "org-1"},
      {{{"chatgpt_account_id", nullptr}}, std::nullopt},
      {{{"organizations", json::array()}}, std::nullopt},
      {{{"organizations", json::array({{{"id", 3}}})}}, std::nullopt},
      {json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openai_account_id(c.claims, ns), c.id) << c.claims.dump();
  }
}

}  // namespace
}  // namespace velmora
