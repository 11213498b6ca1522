#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "config/config_store.hpp"
#include "control_plane/service/accounts.hpp"
#include "control_plane/service/route_session.hpp"
#include "support/stand_in.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using testing::Answer;
using testing::LoopbackStandIn;
using testing::TestContext;

constexpr const char* kRenewal[] = {"POST /stack/api/v1/auth/oauth/token", "GET /api/cli/config",
                                    "POST /api/velmora/session"};

/// The command's session over the record stored for `t`, as the commands open it.
SignedInSession open(TestContext& t) {
  auto session = open_signed_in_session(t.ctx);
  EXPECT_TRUE(session) << session.error().text();
  return std::move(*session);
}

/// Ensures the route session as a launcher does, giving the record it goes on with.
Result<Config> ensure(TestContext& t) {
  auto session = open(t);
  if (auto ensured = ensure_route_session(t.ctx, session); !ensured) return fail(ensured.error());
  return std::move(session.config);
}

/// The account list and the record the session holds after it.
struct Listing {
  nlohmann::json document;
  Config config;
};

Result<Listing> listing(TestContext& t) {
  auto session = open(t);
  auto document = load_account_list(t.ctx, session);
  if (!document) return fail(document.error());
  return Listing{std::move(*document), std::move(session.config)};
}

Result<RemoveAccountResult> remove(TestContext& t, std::string_view id) {
  auto session = open(t);
  return remove_subscription(t.ctx, session, id);
}

Result<UploadAccountResult> upload(TestContext& t, const nlohmann::json& credential) {
  auto session = open(t);
  return upload_subscription(t.ctx, session, credential);
}

bool renewed(const LoopbackStandIn& service) {
  for (const auto& line : service.request_lines()) {
    if (line == "POST /api/velmora/session") return true;
  }
  return false;
}

TEST(RouteSession, EnsureKeepsAnAcceptedToken) {
  for (int status : {200, 204, 404, 405}) {
    LoopbackStandIn service;
    service.answer("GET /api/velmora/session", status, "");
    TestContext t;
    const Config before = testing::signed_in_config(service);
    ASSERT_TRUE(save_config(t.env, before));
    auto config = ensure(t);
    ASSERT_TRUE(config) << status << ": " << config.error().text();
    EXPECT_EQ(*config, before);
    EXPECT_EQ(service.request_lines(), std::vector<std::string>{"GET /api/velmora/session"});
    EXPECT_EQ(service.requests()[0].header("authorization"), "Bearer " + before.routeToken);
  }
}

TEST(RouteSession, EnsureRenewsOn401AndStoresTheSessionAsReceived) {
  LoopbackStandIn service;
  service.answer("GET /api/velmora/session", 401, "{}");
  // Renewal stores an empty base URL as it is.
  service.answer(
      "POST /api/velmora/session", 200,
      R"({"token":"vlr_renewed","expiresAt":"2030-01-01T00:00:00Z","openaiBaseUrl":""})");
  const auto refreshed = testing::answer_refreshes(service);
  TestContext t;
  ASSERT_TRUE(save_config(t.env, testing::signed_in_config(service)));
  auto config = ensure(t);
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->routeToken, "vlr_renewed");
  EXPECT_EQ(config->routeTokenExpiresAt, "2030-01-01T00:00:00Z");
  EXPECT_EQ(config->openaiBaseUrl, "");
  EXPECT_EQ(config->stackRefreshToken, refreshed.refresh);
  EXPECT_EQ(*load_config(t.env), *config);
  auto lines = service.request_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            std::vector<std::string>(std::begin(kRenewal), std::end(kRenewal)));
  auto seen = service.requests();
  EXPECT_EQ(seen[3].header("x-stack-refresh-token"), refreshed.refresh);
  EXPECT_EQ(seen[3].header("x-orvane-team-id"), "team-7");
}

TEST(RouteSession, EnsureFailures) {
  struct Case {
    std::vector<std::pair<std::string, Answer>> answers;
    std::string message;
  };
  const std::vector<Case> cases{
      {{{"GET /api/velmora/session", {401, "{}"}}, {"POST /api/velmora/session", {401, "{}"}}},
       "renew velmora route session: your authorization expired or was revoked; run `vl login` "
       "and retry [HTTP 401]"},
      {{{"GET /api/velmora/session", {503, R"({"message":"down for maintenance"})"}}},
       "down for maintenance [HTTP 503]"},
      {{{"GET /api/velmora/session", {403, "{}"}}},
       "validate velmora route session: your account does not have permission for this team "
       "[HTTP 403]"},
      {{{"GET /api/velmora/session", {401, "{}"}},
        {"GET /api/cli/config", {200, R"({"version":2})"}}},
       "load velmora configuration: invalid response: error decoding response body"},
  };
  for (const auto& c : cases) {
    LoopbackStandIn service;
    for (const auto& [key, answer] : c.answers) service.answer(key, {answer});
    TestContext t;
    const Config before = testing::signed_in_config(service);
    ASSERT_TRUE(save_config(t.env, before));
    auto config = ensure(t);
    ASSERT_FALSE(config) << c.message;
    EXPECT_EQ(config.error().text(), c.message);
    // The old route token stays whatever the provider refresh saved.
    EXPECT_EQ(load_config(t.env)->routeToken, before.routeToken);
  }
}

TEST(RouteSession, ListingReadsTheDocumentWhenTheTokenIsValid) {
  LoopbackStandIn service;
  TestContext t;
  const Config before = testing::signed_in_config(service);
  ASSERT_TRUE(save_config(t.env, before));
  auto document = listing(t);
  ASSERT_TRUE(document) << document.error().text();
  EXPECT_EQ(document->document, service.state().account_list("team-7"));
  EXPECT_EQ(document->config, before);
  EXPECT_EQ(service.requests().size(), 2u);
  EXPECT_FALSE(renewed(service));
}

TEST(RouteSession, ListingRenewsOnceOnA401FromEitherSide) {
  using Answers = std::vector<Answer>;
  const Answers refused_then_listed{{401, "{}"}, {200, R"({"accounts":[]})"}};
  const std::vector<std::vector<std::pair<std::string, Answers>>> cases{
      {{"GET /api/velmora/session", refused_then_listed}},
      {{"GET /api/velmora/accounts", refused_then_listed}},
      // A 401 on the list renews even when the validation refused the token otherwise.
      {{"GET /api/velmora/session", Answers{{403, "{}"}}},
       {"GET /api/velmora/accounts", refused_then_listed}},
  };
  for (const auto& answers : cases) {
    const std::string& key = answers.back().first;
    LoopbackStandIn service;
    for (const auto& [line, answered] : answers) service.answer(line, answered);
    TestContext t;
    const Config before = testing::signed_in_config(service);
    ASSERT_TRUE(save_config(t.env, before));
    auto document = listing(t);
    ASSERT_TRUE(document) << key << ": " << document.error().text();
    const std::string renewed_token = load_config(t.env)->routeToken;
    EXPECT_NE(renewed_token, before.routeToken);
    EXPECT_EQ(testing::team_of_route_token(service, renewed_token), "team-7");
    // The listing hands back the renewed record, exactly as it was saved.
    EXPECT_EQ(document->config, *load_config(t.env));
    auto lines = service.request_lines();
    ASSERT_EQ(lines.size(), 6u) << key;
    EXPECT_EQ(lines.back(), "GET /api/velmora/accounts");
    EXPECT_EQ(service.requests().back().header("authorization"), "Bearer " + renewed_token);
  }
}

TEST(RouteSession, ListingFailures) {
  using Answers = std::vector<Answer>;
  struct Case {
    std::vector<std::pair<std::string, Answers>> answers;
    std::string message;
  };
  const std::vector<Case> cases{
      {{{"GET /api/velmora/accounts", Answers{{429, "{}"}}}},
       "list velmora accounts: temporarily rate limited; retry shortly [HTTP 429]"},
      {{{"GET /api/velmora/session", Answers{{409, "{}"}}},
        {"GET /api/velmora/accounts", Answers{{429, "{}"}}}},
       "validate velmora route session: another update won the race; refresh with `vl` and retry "
       "[HTTP 409]"},
      {{{"GET /api/velmora/accounts", Answers{{200, "<!doctype html><p>hi"}}}},
       "list velmora accounts: invalid response: error decoding response body"},
      {{{"GET /api/velmora/accounts", Answers{{401, "{}"}}},
        {"POST /api/velmora/session", Answers{{500, ""}}}},
       "renew velmora route session: velmora is temporarily unavailable; retry shortly [HTTP 500]"},
      {{{"GET /api/velmora/accounts", Answers{{401, "{}"}, {402, R"({"error":"pro_required"})"}}}},
       "hosted velmora requires orvane Pro or Team; upgrade at https://orvane.dev/pricing or "
       "connect a self-hosted server with `vl login --server <URL>`"},
  };
  for (const auto& c : cases) {
    LoopbackStandIn service;
    for (const auto& [key, answers] : c.answers) service.answer(key, answers);
    TestContext t;
    ASSERT_TRUE(save_config(t.env, testing::signed_in_config(service)));
    auto document = listing(t);
    ASSERT_FALSE(document) << c.message;
    EXPECT_EQ(document.error().text(), c.message);
  }
}

TEST(RouteSession, ListingOverlapsValidationAndList) {
  // Both answers stall; when the calls overlap, the list request reaches the service while the
  // validation is still unanswered. In turn, it could only arrive a full delay later.
  LoopbackStandIn service;
  const std::chrono::milliseconds delay{1000};
  service.answer("GET /api/velmora/session", {Answer{200, "{}", delay}});
  service.answer("GET /api/velmora/accounts", {Answer{200, R"({"accounts":[]})", delay}});
  TestContext t;
  ASSERT_TRUE(save_config(t.env, testing::signed_in_config(service)));
  ASSERT_TRUE(listing(t));
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  std::set<std::string> paths{seen[0].path, seen[1].path};
  EXPECT_EQ(paths, (std::set<std::string>{"/api/velmora/session", "/api/velmora/accounts"}));
  EXPECT_LT(seen[1].arrived - seen[0].arrived, delay / 2);
}

TEST(RouteSession, StalledServiceEndsAtTheTimeOut) {
  LoopbackStandIn service;
  service.answer("GET /api/velmora/session", {Answer{200, "{}", std::chrono::milliseconds(700)}});
  TestContext t;
  t.settings.request_timeout = std::chrono::milliseconds(200);
  ASSERT_TRUE(save_config(t.env, testing::signed_in_config(service)));
  auto config = ensure(t);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(),
            "validate velmora route session: timed out; check your connection and retry");
}

TEST(Accounts, RemoveEncodesTheIdAsOneSegment) {
  LoopbackStandIn service;
  // The path reaches the routes percent-decoded.
  service.answer("DELETE /api/velmora/accounts/a/b c?", 200,
                 R"({"lastAccount":false,"legacyCleanupPending":false})");
  const auto refreshed = testing::answer_refreshes(service);
  TestContext t;
  ASSERT_TRUE(save_config(t.env, testing::signed_in_config(service)));
  auto removed = remove(t, "a/b c?");
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_FALSE(removed->lastAccount);
  EXPECT_FALSE(removed->legacyCleanupPending);
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].path, "/api/velmora/accounts/a%2Fb%20c%3F");
  EXPECT_EQ(seen[1].header("authorization"), "Bearer " + refreshed.access);
  EXPECT_EQ(seen[1].header("x-stack-refresh-token"), refreshed.refresh);
}

TEST(Accounts, RemoveAnswers) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"lastAccount":true,"legacyCleanupPending":true})", "last pending"},
      {R"({"lastAccount":true})", "last"},
      {R"({"legacyCleanupPending":true})",
       "remove subscription: invalid response: error decoding response body"},
      {R"({"lastAccount":"yes"})",
       "remove subscription: invalid response: error decoding response body"},
  };
  for (const auto& [body, expected] : cases) {
    LoopbackStandIn service;
    service.answer("DELETE /api/velmora/accounts/x", 200, body);
    TestContext t;
    ASSERT_TRUE(save_config(t.env, testing::signed_in_config(service)));
    auto removed = remove(t, "x");
    std::string got = removed ? std::string(removed->lastAccount ? "last" : "not-last") +
                                    (removed->legacyCleanupPending ? " pending" : "")
                              : removed.error().text();
    EXPECT_EQ(got, expected) << body;
  }
}

TEST(Accounts, UploadSendsTheRecordWithSessionHeaders) {
  LoopbackStandIn service;
  TestContext t;
  ASSERT_TRUE(save_config(t.env, testing::signed_in_config(service)));
  const nlohmann::json credential{{"provider", "codex"},
                                  {"accessToken", "a"},
                                  {"refreshToken", "r"},
                                  {"accountId", "acct-1"},
                                  {"expiresAt", 1}};
  auto answer = upload(t, credential);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_FALSE(answer->alreadyExists);
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].line(), "POST /api/velmora/accounts");
  EXPECT_EQ(seen[1].body,
            R"({"accessToken":"a","accountId":"acct-1","expiresAt":1,"provider":"codex",)"
            R"("refreshToken":"r"})");
  EXPECT_EQ(seen[1].header("content-type"), "application/json");
  EXPECT_EQ(seen[1].header("x-orvane-team-id"), "team-7");
  // The service stored it with the team's subscriptions.
  EXPECT_EQ(service.state().account_list("team-7")["accounts"].back()["id"], "acc-1");
}

TEST(Accounts, UploadAnswers) {
  // Any JSON document is an answer; only a boolean `alreadyExists` of true says "already there".
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"id":"acc-1","alreadyExists":true})", "already"},
      {R"({"id":"acc-1","alreadyExists":false})", "added"},
      {R"({"alreadyExists":"true"})", "added"},
      {R"({"alreadyExists":1})", "added"},
      {R"([{"alreadyExists":true}])", "added"},
      {"null", "added"},
      {"not json",
       "upload subscription to velmora: invalid response: error decoding response body"},
  };
  for (const auto& [body, expected] : cases) {
    LoopbackStandIn service;
    service.answer("POST /api/velmora/accounts", 200, body);
    TestContext t;
    ASSERT_TRUE(save_config(t.env, testing::signed_in_config(service)));
    auto answer = upload(t, nlohmann::json{{"provider", "codex"}});
    const std::string got =
        answer ? (answer->alreadyExists ? "already" : "added") : answer.error().text();
    EXPECT_EQ(got, expected) << body;
  }
}

}  // namespace
}  // namespace velmora
