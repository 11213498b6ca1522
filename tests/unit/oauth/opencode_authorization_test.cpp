/*
 * Runs the OpenCode device authorization from end to end against a local HTTP server and checks
 * what it sends, how long it waits, what it reports and which credential or error comes back. The
 * fixture's route handlers log incoming requests and reply from fields that a test sets before
 * calling run(). Control passes from the device code request to token polling, then to the user
 * and organization lookups made with the new access token. Waiting is measured on the test
 * context's clock, so expected times are exact. One test without the fixture checks the limits on
 * server-supplied numbers directly.
 */
#include <gtest/gtest.h>

#include <deque>
#include <limits>

#include "oauth/device_flow_answers.hpp"
#include "oauth/opencode_authorization.hpp"
#include "oauth/subscription_credential.hpp"
#include "support/loopback_server.hpp"
#include "support/recording_observer.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using nlohmann::json;

/// One scripted answer of the console.
struct Answer {
  int status;
  std::string body;
};

Answer json_answer(int status, const json& body) { return {status, body.dump()}; }
Answer pending() { return json_answer(400, {{"error", "authorization_pending"}}); }
Answer slow_down() { return json_answer(400, {{"error", "slow_down"}}); }
// Entries in `extra` replace defaults of the same key and add new ones. For example, passing only
// `expires_in` changes the 7200 but keeps both tokens.
Answer token(json extra = json::object()) {
  json body = {{"access_token", "oc-at"}, {"refresh_token", "oc-rt"}, {"expires_in", 7200}};
  for (auto& [key, value] : extra.items()) body[key] = value;
  return json_answer(200, body);
}

/// A stand-in OpenCode console that answers the device flow from scripts.
class OpenCodeConsoleTest : public ::testing::Test {
 protected:
  // The handlers capture `this` and read the answer fields when a request arrives, so a test may
  // change an answer after SetUp has run. The environment variable is set once the server has
  // started and steers the flow to it.
  void SetUp() override {
    auto& s = console.server;
    s.Post("/auth/device/code", [this](const httplib::Request& req, httplib::Response& res) {
      device_requests.push_back(req.body);
      res.status = device_answer.status;
      res.set_content(device_answer.body, "application/json");
    });
    s.Post("/auth/device/token", [this](const httplib::Request& req, httplib::Response& res) {
      polls.push_back(req.body);
      // Records the total time slept so far, not the length of the last wait. Two waits of 2
      // seconds are therefore logged as 2 and 4.
      poll_times.push_back(t.clock.slept());
      // An exhausted script keeps answering pending, so a test that sets no script can end only
      // through the flow's own timeout.
      Answer answer = polls_script.empty() ? pending() : polls_script.front();
      if (!polls_script.empty()) polls_script.pop_front();
      res.status = answer.status;
      res.set_content(answer.body, answer.status == 502 ? "text/html" : "application/json");
    });
    s.Get("/api/user", [this](const httplib::Request& req, httplib::Response& res) {
      bearers.push_back(req.get_header_value("Authorization"));
      res.set_content(user_answer.body, "application/json");
      res.status = user_answer.status;
    });
    s.Get("/api/orgs", [this](const httplib::Request& req, httplib::Response& res) {
      bearers.push_back(req.get_header_value("Authorization"));
      res.set_content(orgs_answer.body, "application/json");
      res.status = orgs_answer.status;
    });
    console.start();
    t.env.set("VELMORA_OPENCODE_URL", console.url());
  }
  // The server stops after the context's kept-alive connection has closed.
  void TearDown() override { t.close_connections(); }

  Result<SubscriptionCredential> run() { return opencode_authorization(t.ctx, observer); }

  testing::TestContext t;
  testing::RecordingObserver observer;
  testing::LoopbackServer console;
  // The default answer succeeds, with a 2 second interval and a relative verification address that
  // the flow has to resolve. Tests replace the whole answer rather than single keys.
  Answer device_answer = json_answer(200, {{"device_code", "dev-1"},
                                           {"user_code", "ABCD-EFGH"},
                                           {"verification_uri_complete", "/device?code=ABCD-EFGH"},
                                           {"expires_in", 600},
                                           {"interval", 2}});
  std::deque<Answer> polls_script;
  Answer user_answer = json_answer(200, {{"id", "user-1"}, {"email", "go@example.com"}});
  Answer orgs_answer = json_answer(200, json::array({{{"id", "org-1"}, {"name", "First"}},
                                                     {{"id", "org-2"}, {"name", "Second"}}}));
  // These logs grow across calls of run() within one test; a test that runs the flow repeatedly
  // must clear a log before counting its entries.
  std::vector<std::string> device_requests, polls, bearers;
  std::vector<std::chrono::milliseconds> poll_times;
};

TEST_F(OpenCodeConsoleTest, PollsUntilApprovedAndReadsTheAccount) {
  polls_script = {pending(), pending(), token()};
  auto credential = run();
  ASSERT_TRUE(credential) << credential.error().text();

  EXPECT_EQ(device_requests, std::vector<std::string>{R"({"client_id":"opencode-cli"})"});
  ASSERT_EQ(polls.size(), 3u);
  // The body is compared as text, so key order and spacing matter as well as the values.
  EXPECT_EQ(polls[0], R"({"client_id":"opencode-cli","device_code":"dev-1",)"
                      R"("grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
  // The first poll comes one interval after the code was shown.
  EXPECT_EQ(poll_times,
            (std::vector<std::chrono::milliseconds>{
                std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(6)}));
  // One entry comes from the user request and one from the organizations request; both must carry
  // the token that the last poll returned.
  EXPECT_EQ(bearers, (std::vector<std::string>{"Bearer oc-at", "Bearer oc-at"}));

  // A verification path without a scheme is opened on the console itself.
  const std::string page = console.url() + "/device?code=ABCD-EFGH";
  EXPECT_EQ(t.browser.opened, std::vector<std::string>{page});
  const auto events = observer.events();
  // Stops here if there are too few events, because the indexing below would otherwise read past
  // the end. Events between the third and the last are left open.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "phase " + std::to_string(static_cast<int>(FlowPhase::StartingOpenCode)));
  EXPECT_EQ(events[1], "ended");
  EXPECT_EQ(events[2], "device " + page + " ABCD-EFGH");
  EXPECT_EQ(events.back(), "ended");

  EXPECT_EQ(credential->provider, "opencode-go");
  EXPECT_EQ(credential->access_token, "oc-at");
  EXPECT_EQ(credential->refresh_token, "oc-rt");
  EXPECT_EQ(credential->account_id, "user-1");
  EXPECT_EQ(credential->email, "go@example.com");
  // The console lists two organizations, and the first one listed is taken.
  EXPECT_EQ(credential->org_id, "org-1");
  EXPECT_EQ(credential->org_name, "First");
  EXPECT_FALSE(credential->id_token);
  // The lifetime arrives in seconds and the expiry is kept in milliseconds: 7200 * 1000 =
  // 7,200,000 on top of the clock's wall time.
  EXPECT_EQ(credential->expires_at, static_cast<std::uint64_t>(t.clock.wall_ms()) + 7'200'000u);
}

TEST_F(OpenCodeConsoleTest, SlowDownLengthensEveryLaterWait) {
  // A slow_down adds 5 seconds to the current interval and the increase stays, while a pending
  // answer leaves it alone. The running totals are 2, 2 + 7 = 9, 9 + 7 = 16 and 16 + 12 = 28.
  polls_script = {slow_down(), pending(), slow_down(), token()};
  ASSERT_TRUE(run());
  // Waits of 2, then 7, 7, then 12 seconds.
  EXPECT_EQ(poll_times, (std::vector<std::chrono::milliseconds>{
                            std::chrono::seconds(2), std::chrono::seconds(9),
                            std::chrono::seconds(16), std::chrono::seconds(28)}));
}

TEST_F(OpenCodeConsoleTest, ZeroIntervalAndLifetimeCountAsOneSecond) {
  device_answer = json_answer(200, {{"device_code", "d"},
                                    {"user_code", "U"},
                                    {"verification_uri_complete", "https://elsewhere.example/x"},
                                    {"expires_in", 0},
                                    {"interval", 0}});
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "OpenCode Go authorization timed out");
  // Both zeros are raised to 1 second, so the single poll falls exactly at the end of the lifetime
  // and is still sent. Its pending answer then leads to the timeout.
  EXPECT_EQ(poll_times, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
  // An address that already has a scheme is opened unchanged, unlike the relative path in the
  // default answer.
  EXPECT_EQ(t.browser.opened, std::vector<std::string>{"https://elsewhere.example/x"});
}

TEST_F(OpenCodeConsoleTest, HugeIntervalAndLifetimeAreHeldToSaneWaits) {
  device_answer = json_answer(200, {{"device_code", "d"},
                                    {"user_code", "U"},
                                    {"verification_uri_complete", "/device"},
                                    {"expires_in", std::numeric_limits<std::uint64_t>::max()},
                                    {"interval", std::numeric_limits<std::uint64_t>::max()}});
  // The second poll happens at 120 seconds, well inside the lifetime limit of 86,400. The token's
  // own lifetime is also the largest 64-bit value, which would overflow if simply multiplied into
  // milliseconds and added to the clock.
  polls_script = {slow_down(), token({{"expires_in", std::numeric_limits<std::uint64_t>::max()}})};
  auto credential = run();
  ASSERT_TRUE(credential) << credential.error().text();
  // A minute at most, and a slow_down cannot lengthen it further.
  EXPECT_EQ(poll_times, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(60),
                                                                std::chrono::seconds(120)}));
  EXPECT_EQ(credential->expires_at, kLatestExpiry);
}

// Lifetimes are held between 1 and 86,400 seconds and intervals between 1 and 60, so 61 passes as
// a lifetime but becomes 60 as an interval.
TEST(DeviceFlowLimits, ServerNumbersAreHeldInRange) {
  constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  using std::chrono::seconds;
  const struct {
    std::uint64_t value;
    seconds lifetime, interval;
  } cases[] = {
      {0, seconds(1), seconds(1)},
      {1, seconds(1), seconds(1)},
      {59, seconds(59), seconds(59)},
      {61, seconds(61), seconds(60)},
      {86'401, seconds(86'400), seconds(60)},
      {huge, seconds(86'400), seconds(60)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_code_lifetime(c.value), c.lifetime) << c.value;
    EXPECT_EQ(poll_interval(c.value), c.interval) << c.value;
  }
  EXPECT_EQ(slowed_down(seconds(2)), seconds(7));
  // 58 + 5 would be 63, so the upper limit of 60 applies after the addition too.
  EXPECT_EQ(slowed_down(seconds(58)), seconds(60));
  EXPECT_EQ(slowed_down(seconds(60)), seconds(60));
}

// An `error` that is not a string, such as the number 4, is passed over and the HTTP status is
// reported instead. A 200 answer must have both tokens and a numeric `expires_in`; the text "1" is
// refused.
TEST_F(OpenCodeConsoleTest, PollAnswersThatEndTheFlow) {
  const struct {
    Answer answer;
    std::string message;
  } cases[] = {
      {json_answer(400, {{"error", "access_denied"}}),
       "OpenCode Go authorization failed: access_denied"},
      // The body is parsed before the status is judged.
      {{502, "<html>bad gateway</html>"},
       "invalid OpenCode response: error decoding response body"},
      {json_answer(500, json::object()),
       "OpenCode Go authorization failed: HTTP 500 Internal Server Error"},
      {json_answer(400, {{"error", 4}}), "OpenCode Go authorization failed: HTTP 400 Bad Request"},
      {json_answer(200, {{"access_token", "a"}, {"expires_in", 1}}),
       "invalid OpenCode token: missing field `refresh_token`"},
      {json_answer(200, {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", "1"}}),
       "invalid OpenCode token: invalid type for field `expires_in`: expected an unsigned integer"},
  };
  for (const auto& c : cases) {
    polls.clear();
    // The valid token behind the failing answer would let the flow succeed if it polled again, so
    // a wrongly continued flow shows up as a success. Assigning the script also drops the token
    // left over from the previous case.
    polls_script = {c.answer, token()};
    auto result = run();
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().text(), c.message);
    EXPECT_EQ(polls.size(), 1u) << c.message;
  }
}

TEST_F(OpenCodeConsoleTest, RequestFailuresCarryTheirLabels) {
  struct Case {
    // Points at the fixture field to replace, which decides the request that fails; the other
    // requests keep their good answers.
    Answer* target;
    Answer answer;
    std::string message;
  };
  const Case cases[] = {
      {&device_answer, json_answer(503, json::object()),
       "start OpenCode Go authorization: HTTP 503 Service Unavailable"},
      {&device_answer, json_answer(200, {{"device_code", "d"}}),
       "start OpenCode Go authorization: invalid response: error decoding response body"},
      {&user_answer, json_answer(401, json::object()), "load OpenCode user: HTTP 401 Unauthorized"},
      {&user_answer, json_answer(200, {{"id", "u"}}),
       "load OpenCode user: invalid response: error decoding response body"},
      {&orgs_answer, json_answer(200, json::object()),
       "load OpenCode organizations: invalid response: error decoding response body"},
      {&orgs_answer,
       {200, "[{\"id\":\"o\"}]"},
       "load OpenCode organizations: invalid response: error decoding response body"},
  };
  for (const auto& c : cases) {
    // The good answer is put back before the checks, so the next case again fails at its own
    // request and not at an earlier one.
    const Answer saved = *c.target;
    *c.target = c.answer;
    polls_script = {token()};
    auto result = run();
    *c.target = saved;
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().text(), c.message);
  }
}

TEST_F(OpenCodeConsoleTest, AccountWithoutOrganizationsHasNullOrganizationKeys) {
  orgs_answer = json_answer(200, json::array());
  polls_script = {token()};
  auto credential = run();
  ASSERT_TRUE(credential) << credential.error().text();
  // This flag tells organization keys that are present but null from keys that are absent, which
  // the two empty optionals alone could not show.
  EXPECT_TRUE(credential->has_organization_keys);
  EXPECT_FALSE(credential->org_id);
  EXPECT_FALSE(credential->org_name);
}

TEST_F(OpenCodeConsoleTest, ConsoleOverrideIsCheckedBeforeAnyRequest) {
  // Replaces the address stored by SetUp with plain http on a host that is not loopback. The flow
  // must refuse it with an error naming the variable.
  t.env.set("VELMORA_OPENCODE_URL", "http://opencode.example");
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "invalid VELMORA_OPENCODE_URL: use https, or http on a loopback host");
  EXPECT_TRUE(device_requests.empty());
}

}  // namespace
}  // namespace velmora
