#include "support/devserver.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "platform/text/base64url.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::DevServer;

// A request that got no response gives null, and a body that is not JSON gives a discarded value.
// Neither is an object, so value() on the result throws and fails the test.
json body_of(const httplib::Result& res) {
  if (!res) return json();
  return json::parse(res->body, nullptr, false);
}

httplib::Headers provider_headers(const std::string& access_token = "") {
  httplib::Headers headers{{"x-stack-project-id", DevServer::kProjectId},
                           {"x-stack-access-type", "client"},
                           {"x-stack-publishable-client-key", DevServer::kPublishableKey}};
  // Without a token the header is left out, not sent empty. The sign-in calls need it so, and
  // lists_teams uses it to ask as nobody.
  if (!access_token.empty()) headers.emplace("x-stack-access-token", access_token);
  return headers;
}

// For calls made as a user within a team: opening and revoking a route session, and uploading or
// removing subscriptions.
httplib::Headers session_headers(const std::string& access, const std::string& refresh,
                                 const std::string& team) {
  return {{"authorization", "Bearer " + access},
          {"x-stack-refresh-token", refresh},
          {"x-orvane-team-id", team}};
}

// The same header as in session_headers but with another kind of token. The server tells them
// apart: a route token here can list subscriptions, but an upload with it gets 401.
httplib::Headers route_bearer(const std::string& token) {
  return {{"authorization", "Bearer " + token}};
}

// The secret is a parameter so that a test can send a wrong one with an otherwise valid form.
// Values are not percent-encoded.
std::string refresh_form(const std::string& refresh_token, const std::string& secret) {
  return "grant_type=refresh_token&refresh_token=" + refresh_token +
         "&client_id=" + DevServer::kProjectId + "&client_secret=" + secret;
}

// A client signed in through the code flow, with a route session for team-7.
struct SignedIn {
  std::string access, refresh, route;
};

// The order is fixed, since each request sends what the one before it returned. A reply without
// the expected key leaves "" in the field, so a test that expects a refusal should first make sure
// that the token is there.
SignedIn sign_in(httplib::Client& client) {
  SignedIn out;
  const std::string provider = "/stack/api/v1";
  out.refresh = body_of(client.Post(provider + "/auth/otp/sign-in", provider_headers(),
                                    R"({"code":"demo"})", "application/json"))
                    .value("refresh_token", "");
  out.access = body_of(client.Post(provider + "/auth/oauth/token",
                                   refresh_form(out.refresh, DevServer::kPublishableKey),
                                   "application/x-www-form-urlencoded"))
                   .value("access_token", "");
  out.route = body_of(client.Post("/api/velmora/session",
                                  session_headers(out.access, out.refresh, "team-7"), "",
                                  "application/json"))
                  .value("token", "");
  return out;
}

TEST(DevServer, PublicConfigurationNamesEveryEndpointOnTheOnePort) {
  DevServer server;
  httplib::Client client(server.url());
  const json config = body_of(client.Get("/api/cli/config"));
  const std::string base = server.url();
  // The whole document is compared, so an extra key fails as much as a missing one. Both sides are
  // parsed, which makes spacing and key order irrelevant. The address is spliced in because it is
  // known only once the server runs.
  EXPECT_EQ(config,
            json::parse(R"({"version":3,
      "auth":{"apiUrl":")" +
                        base + R"(/stack/api/v1","projectId":"velmora-dev-project",
              "publishableClientKey":"pck_velmora_dev_publishable","confirmUrl":")" +
                        base + R"(/confirm"},
      "velmora":{"sessionUrl":")" +
                        base + R"(/api/velmora/session","organizationsUrl":")" + base +
                        R"(/api/velmora/organizations","openaiBaseUrl":")" + base + R"(/v1"}})"));

  // Started while the first server is still up, so the two must listen on different ports.
  DevServer without_organizations({"--no-organizations-url"});
  httplib::Client other(without_organizations.url());
  const json reduced = body_of(other.Get("/api/cli/config"));
  EXPECT_FALSE(reduced["velmora"].contains("organizationsUrl"));
  EXPECT_TRUE(reduced["velmora"].contains("sessionUrl"));
  EXPECT_EQ(without_organizations.stop(), 0);
}

TEST(DevServer, StopsCleanlyEvenRightAfterStarting) {
  // A stop signal that arrives as soon as the URL is out must still end the server with 0.
  for (int i = 0; i < 5; ++i) {
    // Whether the signal lands during startup is a matter of timing, hence several rounds with a
    // new server each.
    DevServer server;
    EXPECT_EQ(server.stop(), 0) << "round " << i;
  }
}

TEST(DevServer, BrowserSignInCompletesOnlyAfterTheConfirmationPage) {
  DevServer server;
  httplib::Client client(server.url());
  const std::string provider = "/stack/api/v1";

  auto rejected = client.Post(provider + "/auth/cli", {{"x-stack-project-id", "other"}},
                              R"({"expires_in_millis":900000})", "application/json");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->status, 401);
  EXPECT_TRUE(body_of(rejected).contains("message"));

  // The reply holds two codes: polling_code stays with the client that waits, and login_code goes
  // to the page opened in the browser.
  const json start = body_of(client.Post(provider + "/auth/cli", provider_headers(),
                                         R"({"expires_in_millis":900000})", "application/json"));
  const std::string poll_body = json{{"polling_code", start.value("polling_code", "")}}.dump();
  const auto poll = [&] {
    return body_of(client.Post(provider + "/auth/cli/poll", provider_headers(), poll_body,
                               "application/json"));
  };
  // Comparing the full body also shows that a waiting answer carries no token.
  EXPECT_EQ(poll(), json::parse(R"({"status":"waiting"})"));
  // Loading the page is the confirmation itself; no further request is made before the next poll
  // succeeds.
  auto page = client.Get("/confirm?login_code=" + start.value("login_code", ""));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("content-type").find("text/html"), std::string::npos);
  // The answer has to be kept, because the refresh token is handed out once. The same poll
  // repeated gets "used".
  const json success = poll();
  EXPECT_EQ(success.value("status", ""), "success");
  EXPECT_FALSE(success.value("refresh_token", "").empty());
  EXPECT_EQ(poll().value("status", ""), "used");

  // The session handed out by the poll refreshes like any other.
  auto refreshed =
      client.Post(provider + "/auth/oauth/token",
                  refresh_form(success.value("refresh_token", ""), DevServer::kPublishableKey),
                  "application/x-www-form-urlencoded");
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->status, 200);
}

/// The calls of a code sign-in, a usage listing and a sign-out, made by hand one step after
/// another; each step names itself in a failure and hands its tokens to the next.
class SignInChain : public ::testing::Test {
 protected:
  // Must stay above client, whose initializer asks it for the URL. Members are built in this order
  // and destroyed in reverse, so the client goes first.
  DevServer server;
  httplib::Client client{server.url()};
  const std::string provider = "/stack/api/v1";
  // Filled along the chain: refresh by the code exchange, access by the provider refresh and token
  // by the route session. A step run too early would send an empty value.
  std::string refresh;
  std::string access;
  std::string token;

  // A wrong code is tried first and must not stand in the way of the valid one that follows.
  void exchanges_a_one_time_code() {
    auto bad_code = client.Post(provider + "/auth/otp/sign-in", provider_headers(),
                                R"({"code":"nope"})", "application/json");
    ASSERT_TRUE(bad_code);
    EXPECT_EQ(bad_code->status, 400);
    EXPECT_EQ(body_of(bad_code).value("message", ""), "Invalid code");

    const json tokens = body_of(client.Post(provider + "/auth/otp/sign-in", provider_headers(),
                                            R"({"code":"demo"})", "application/json"));
    refresh = tokens.value("refresh_token", "");
    ASSERT_FALSE(refresh.empty());
  }

  void refreshes_the_provider_session() {
    // The refresh token is valid here, so the 401 is due to the secret. The refusal must leave the
    // token usable, as the next request sends it again.
    auto wrong_secret = client.Post(provider + "/auth/oauth/token", refresh_form(refresh, "x"),
                                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrong_secret);
    EXPECT_EQ(wrong_secret->status, 401);

    const json refreshed = body_of(client.Post(provider + "/auth/oauth/token",
                                               refresh_form(refresh, DevServer::kPublishableKey),
                                               "application/x-www-form-urlencoded"));
    access = refreshed.value("access_token", "");
    // This server was started without token rotation, so the refresh token comes back unchanged
    // and the later steps can go on using it.
    EXPECT_EQ(refreshed.value("refresh_token", ""), refresh);
  }

  /// The access token is a JWT whose unpadded payload names the team chosen in the browser.
  void access_token_names_the_chosen_team() {
    // For "aa.bbb.cc" the dots are at 2 and 6, and substr(3, 3) gives "bbb". With no dot at all,
    // npos + 1 wraps to 0 and the second search fails too, so the one assertion covers both cases.
    const auto first_dot = access.find('.');
    const auto second_dot = access.find('.', first_dot + 1);
    ASSERT_NE(second_dot, std::string::npos);
    const auto payload = base64url_decode(access.substr(first_dot + 1, second_dot - first_dot - 1));
    ASSERT_TRUE(payload.has_value());
    const json claims = json::parse(*payload, nullptr, false);
    EXPECT_EQ(claims.value("selected_team_id", ""), "team-7");
    EXPECT_TRUE(claims.contains("sub"));
  }

  void lists_teams() {
    // The project headers are right and just the access token is absent, so knowing the project is
    // not enough to list teams.
    auto teams_without_token = client.Get(provider + "/teams?user_id=me", provider_headers());
    ASSERT_TRUE(teams_without_token);
    EXPECT_EQ(teams_without_token->status, 401);
    EXPECT_EQ(
        body_of(client.Get(provider + "/teams?user_id=me", provider_headers(access)))["items"],
        json::parse(R"([{"id":"team-7","display_name":"Research","profile_image_url":null},
                        {"id":"team-9","display_name":"Platform","profile_image_url":null}])"));
  }

  void issues_a_route_session() {
    // The tokens are good but team-1 is not among the user's teams, so the answer is 403 and not
    // 401.
    auto stranger = client.Post("/api/velmora/session", session_headers(access, refresh, "team-1"),
                                "", "application/json");
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->status, 403);
    const json route =
        body_of(client.Post("/api/velmora/session", session_headers(access, refresh, "team-7"), "",
                            "application/json"));
    token = route.value("token", "");
    EXPECT_EQ(token.rfind("vlr_", 0), 0u) << token;
    // regex_match has to cover the whole string: a UTC time in whole seconds that ends in Z. A
    // fraction or a numeric offset would fail.
    EXPECT_TRUE(std::regex_match(route.value("expiresAt", ""),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(route.value("openaiBaseUrl", ""), server.url() + "/v1");
  }

  void lists_accounts_with_the_route_token() {
    auto valid = client.Get("/api/velmora/session", route_bearer(token));
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid->status, 200);
    const json accounts = body_of(client.Get("/api/velmora/accounts", route_bearer(token)));
    // The default of 0 differs from the expected values, so a missing key fails here and in the
    // next check.
    EXPECT_EQ(accounts.value("usageAgeSeconds", 0), 12);
    EXPECT_EQ(accounts.value("cacheMaxAgeSeconds", 0), 60);
    std::vector<std::string> labels;
    for (const auto& account : accounts["accounts"]) labels.push_back(account.value("label", ""));
    // Order counts: index 1 below is "home-plus", and an uploaded subscription is expected after
    // these four in another test.
    EXPECT_EQ(labels, (std::vector<std::string>{"work-pro", "home-plus", "old", "go-team"}));
    EXPECT_EQ(accounts["accounts"][1]["usage"]["rate_limit"]["secondary_window"]["used_percent"],
              64.5);
  }

  /// Session revocation: the route token first, then the provider session.
  void revokes_route_token_then_provider_session() {
    // The authorization header already carries the access token, so the route token to revoke
    // travels in a header of its own. This call uses the provider tokens, which is why it comes
    // before they are revoked.
    auto revoked = client.Delete("/api/velmora/session", [&] {
      auto headers = session_headers(access, refresh, "team-7");
      headers.emplace("x-velmora-route-token", token);
      return headers;
    }());
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->status, 200);
    EXPECT_EQ(client.Get("/api/velmora/session", route_bearer(token))->status, 401);
    // Called twice below: the first call ends the session, and the second is refused because its
    // tokens no longer belong to one.
    auto provider_revocation = [&] {
      auto headers = provider_headers(access);
      headers.emplace("x-stack-refresh-token", refresh);
      return client.Delete(provider + "/auth/sessions/current", headers, "{}", "application/json");
    };
    EXPECT_EQ(provider_revocation()->status, 200);
    EXPECT_EQ(provider_revocation()->status, 401);
    // Secret and form are those that worked earlier, so the refusal comes from the revoked
    // session.
    EXPECT_EQ(
        client
            .Post(provider + "/auth/oauth/token", refresh_form(refresh, DevServer::kPublishableKey),
                  "application/x-www-form-urlencoded")
            ->status,
        401);
  }

  // The list holds the requests of all the steps in order, refused ones included. A request added
  // to a step must be added here, and it shifts the indexes used below: 4 is the first team
  // listing and 10 the route session's revocation. Queries are logged apart from the path.
  void logged_every_call() {
    EXPECT_EQ(
        server.requests(),
        (std::vector<std::string>{
            "POST /stack/api/v1/auth/otp/sign-in", "POST /stack/api/v1/auth/otp/sign-in",
            "POST /stack/api/v1/auth/oauth/token", "POST /stack/api/v1/auth/oauth/token",
            "GET /stack/api/v1/teams", "GET /stack/api/v1/teams", "POST /api/velmora/session",
            "POST /api/velmora/session", "GET /api/velmora/session", "GET /api/velmora/accounts",
            "DELETE /api/velmora/session", "GET /api/velmora/session",
            "DELETE /stack/api/v1/auth/sessions/current",
            "DELETE /stack/api/v1/auth/sessions/current", "POST /stack/api/v1/auth/oauth/token"}));
    const json log = server.request_log();
    EXPECT_EQ(log[4]["query"], "user_id=me");
    EXPECT_EQ(log[10]["headers"].value("x-velmora-route-token", ""), token);
  }
};

TEST_F(SignInChain, CodeSignInRefreshTeamsAndRouteSessionChain) {
  // A fatal assertion leaves just the method it is in. This wrapper ends the test as well, so
  // later steps do not run with tokens that were never obtained.
  ASSERT_NO_FATAL_FAILURE(exchanges_a_one_time_code());
  ASSERT_NO_FATAL_FAILURE(refreshes_the_provider_session());
  ASSERT_NO_FATAL_FAILURE(access_token_names_the_chosen_team());
  ASSERT_NO_FATAL_FAILURE(lists_teams());
  ASSERT_NO_FATAL_FAILURE(issues_a_route_session());
  ASSERT_NO_FATAL_FAILURE(lists_accounts_with_the_route_token());
  ASSERT_NO_FATAL_FAILURE(revokes_route_token_then_provider_session());
  ASSERT_NO_FATAL_FAILURE(logged_every_call());
}

TEST(DevServer, SubscriptionsUploadRemoveAndCatalogs) {
  DevServer server;
  httplib::Client client(server.url());
  const SignedIn session = sign_in(client);
  const auto headers = session_headers(session.access, session.refresh, "team-7");
  const std::string credential =
      R"({"provider":"codex","accessToken":"a","refreshToken":"r","idToken":"i",
          "accountId":"acct-1","email":"me@example.com","expiresAt":1700000000000})";

  json again;
  {
    SCOPED_TRACE("step: uploads a subscription once and refuses incomplete or anonymous ones");
    // The default is the opposite of the expected value, here and in the repeated upload, so a
    // reply without the key fails both times.
    EXPECT_EQ(body_of(client.Post("/api/velmora/accounts", headers, credential, "application/json"))
                  .value("alreadyExists", true),
              false);
    again = body_of(client.Post("/api/velmora/accounts", headers, credential, "application/json"));
    EXPECT_EQ(again.value("alreadyExists", false), true);
    auto incomplete = client.Post("/api/velmora/accounts", headers, R"({"provider":"codex"})",
                                  "application/json");
    ASSERT_TRUE(incomplete);
    EXPECT_EQ(incomplete->status, 400);
    // The credential is complete and the route token is live, but adding a subscription takes the
    // user's own tokens.
    auto anonymous = client.Post("/api/velmora/accounts", route_bearer(session.route), credential,
                                 "application/json");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
  }

  {
    SCOPED_TRACE("step: lists the uploaded subscription");
    const json listed = body_of(client.Get("/api/velmora/accounts", route_bearer(session.route)));
    // Four from the start and one new: the repeated upload did not add a second entry.
    ASSERT_EQ(listed["accounts"].size(), 5u);
    EXPECT_EQ(listed["accounts"][4].value("label", ""), "me@example.com");
    // The two defaults differ, so two missing ids would not pass as equal.
    EXPECT_EQ(listed["accounts"][4].value("id", ""), again.value("id", "?"));
  }

  {
    SCOPED_TRACE("step: removes only the team's own subscriptions");
    auto unknown = client.Delete("/api/velmora/accounts/acc-none", headers);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    // Team-9 starts empty, so its only subscription is its last; the id travels percent-encoded.
    // A team never sees another team's subscriptions.
    const auto platform = session_headers(session.access, session.refresh, "team-9");
    const std::string id =
        body_of(client.Post("/api/velmora/accounts", platform, credential, "application/json"))
            .value("id", "");
    // The id exists, yet team-7 gets the same 404 as for an unknown one. The removal by team-9
    // below then shows that this attempt left the subscription in place.
    EXPECT_EQ(client.Delete("/api/velmora/accounts/" + id, headers)->status, 404)
        << "another team's subscription";
    // Every "-" is sent as "%2D", so "a-b" travels as "a%2Db" and the server has to decode the
    // path before it looks up the id.
    EXPECT_EQ(
        body_of(client.Delete(
            "/api/velmora/accounts/" + std::regex_replace(id, std::regex("-"), "%2D"), platform)),
        json::parse(R"({"lastAccount":true,"legacyCleanupPending":false})"));
  }

  SCOPED_TRACE("step: serves the OpenCode catalog and the model list to the route token");
  const json opencode =
      body_of(client.Get("/api/velmora/opencode/config", route_bearer(session.route)));
  EXPECT_EQ(opencode["provider"]["velmora"]["options"].value("baseURL", ""), server.url() + "/v1");
  EXPECT_EQ(opencode["provider"]["velmora"]["models"].size(), 2u);
  const json models =
      body_of(client.Get("/v1/models?client_version=0.146.0", route_bearer(session.route)));
  ASSERT_TRUE(models["models"].is_array());
  for (const auto& model : models["models"]) {
    // is_number_unsigned takes whole numbers from zero up; a negative number, a fraction or a
    // number in quotes fails.
    EXPECT_TRUE(model["slug"].is_string() && model["display_name"].is_string() &&
                model["context_window"].is_number_unsigned() &&
                model["max_output_tokens"].is_number_unsigned())
        << model.dump();
  }
  EXPECT_EQ(client.Get("/v1/models?client_version=0.146.0", route_bearer("vlr_forged"))->status,
            401);
}

TEST(DevServer, InjectedFailuresDelaysAndRouteTokenExpiry) {
  DevServer server;
  httplib::Client client(server.url());
  const SignedIn session = sign_in(client);
  const auto list = [&] {
    return client.Get("/api/velmora/accounts", route_bearer(session.route));
  };

  // The last argument is how often the failure applies: two calls get 503, and the third reaches
  // the normal handler without anything being cleared.
  server.inject("GET", "/api/velmora/accounts", 503, R"({"error":"x","message":"down"})", 2);
  for (int i = 0; i < 2; ++i) {
    auto failed = list();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 503);
    EXPECT_EQ(body_of(failed).value("message", ""), "down");
  }
  EXPECT_EQ(list()->status, 200);

  // Status 0 only delays; the normal answer follows.
  server.inject("*", "/api/velmora/accounts", 0, "", 1, 300);
  // A steady clock is not moved by changes of the system time. Just the lower bound is checked, so
  // a slow machine cannot fail the test.
  const auto started = std::chrono::steady_clock::now();
  auto delayed = list();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(delayed);
  EXPECT_EQ(delayed->status, 200);
  EXPECT_GE(waited, std::chrono::milliseconds(300));

  server.expire_route_tokens();
  EXPECT_EQ(list()->status, 401);
  EXPECT_EQ(client.Get("/api/velmora/session", route_bearer(session.route))->status, 401);
  // Expiry touches route tokens alone. The access and refresh tokens still work, so a new route
  // token needs no new sign-in.
  const std::string renewed =
      body_of(client.Post("/api/velmora/session",
                          session_headers(session.access, session.refresh, "team-7"), "",
                          "application/json"))
          .value("token", "");
  EXPECT_EQ(client.Get("/api/velmora/session", route_bearer(renewed))->status, 200);

  server.reset();
  // Has to come before the next request, which would be logged itself.
  EXPECT_TRUE(server.requests().empty());
  // The token was accepted just before the reset, so the 401 shows that a reset drops route
  // sessions as well as the log.
  EXPECT_EQ(client.Get("/api/velmora/session", route_bearer(renewed))->status, 401);
  EXPECT_EQ(server.stop(), 0);
}

// Sends `request` over a fresh connection and returns what arrives until the server closes it
// (the request should ask for that) or two seconds pass without data.
std::string raw_exchange(int port, const std::string& request) {
  // A plain socket sends the bytes as given, whereas an HTTP client library could add headers that
  // the test wants left out.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  // A failed connection or a partial send leaves the answer empty, which the caller's check of the
  // status line then reports.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n = 0;
    // recv returns 0 when the server closes and -1 on the time limit. Both end the loop and keep
    // what has arrived.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

TEST(DevServer, PostWithoutContentLengthHasAnEmptyBody) {
  DevServer server;
  httplib::Client client(server.url());
  const SignedIn session = sign_in(client);
  const int port = std::stoi(server.url().substr(server.url().rfind(':') + 1));
  // With neither a length nor a transfer encoding, the request ends at the blank line, and the
  // server must answer without waiting for a body. "Connection: close" lets raw_exchange finish at
  // once instead of running into its time limit.
  const std::string answer = raw_exchange(
      port, "POST /api/velmora/session HTTP/1.1\r\nHost: 127.0.0.1\r\nauthorization: Bearer " +
                session.access + "\r\nx-stack-refresh-token: " + session.refresh +
                "\r\nx-orvane-team-id: team-7\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"token\":\"vlr_"), std::string::npos) << answer;
}

TEST(DevServer, RouteTokenLifetimeOption) {
  // With a lifetime of 0 a token has expired by the time it is first used, although the session
  // call still issues one.
  DevServer server({"--route-token-ttl", "0"});
  httplib::Client client(server.url());
  const SignedIn session = sign_in(client);
  // Without this check an empty token would also give the 401 below, and the test would pass
  // without testing the lifetime.
  ASSERT_FALSE(session.route.empty());
  EXPECT_EQ(client.Get("/api/velmora/session", route_bearer(session.route))->status, 401);
}

}  // namespace
}  // namespace velmora
