#include "platform/net/http/http_trace.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "context/command_http.hpp"
#include "platform/net/http/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::TestContext;

/// Sends `request` with a client built for `t`'s context, as commands build theirs.
std::expected<HttpResponse, TransportError> send_from(TestContext& t, const HttpRequest& request) {
  auto client = command_http_client(t.ctx, 2000ms);
  EXPECT_TRUE(client.has_value()) << client.error().text();
  return client->send(request);
}

/// The trace with every "in N ms" / "after N ms" replaced by "in # ms", for exact comparison.
/// The trace a test's requests wrote, less the one note of which libcurl the process loaded:
/// it comes with whichever request of the test binary loads the library first.
std::string request_trace(const TestContext& t) {
  std::string trace = t.console.err_text();
  if (trace.starts_with("# ")) trace.erase(0, trace.find('\n') + 1);
  return trace;
}

std::string without_times(const std::string& trace) {
  return std::regex_replace(trace, std::regex(R"((in|after) \d+ ms)"), "$1 # ms");
}

TEST(HttpTrace, ShowsTheExchangeAndHidesEverySecret) {
  LoopbackServer server;
  server.server.Post("/api/velmora/session", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_header("set-cookie", "sid=cookie-secret; HttpOnly");
    res.set_header("x-request-id", "req-17");
    res.set_header("x-echo", "issued vlr_issued-secret now");
    res.set_content(R"({"routeToken":"vlr_body-secret"})", "application/json");
  });
  server.start();

  TestContext t;
  t.env.set("VELMORA_DEBUG", "api");
  HttpRequest request;
  request.method = "POST";
  request.url = "http://user:url-password@127.0.0.1:" + std::to_string(server.port()) +
                "/api/velmora/session?code=auth-code-secret&client_version=0.146.0#frag";
  request.headers = {{"authorization", "Bearer access-secret"},
                     {"x-stack-refresh-token", "refresh-secret"},
                     {"x-velmora-route-token", "vlr_route-secret"},
                     {"x-stack-publishable-client-key", "pck-secret"},
                     {"x-orvane-team-id", "team-7"},
                     {"content-type", "application/json"}};
  request.body = R"({"refresh_token":"body-secret"})";
  auto response = send_from(t, request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 201);

  const std::string trace = request_trace(t);
  for (const char* secret : {"url-password", "auth-code-secret", "access-secret", "refresh-secret",
                             "vlr_", "pck-secret", "body-secret", "cookie-secret", "frag"}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in:\n" << trace;
  }
  const std::string expected_request =
      "* POST http://[redacted]@127.0.0.1:" + std::to_string(server.port()) +
      "/api/velmora/session?code=[redacted]&client_version=0.146.0\n"
      "> user-agent: velmora/" +
      default_settings().version +
      "\n"
      "> authorization: Bearer [redacted]\n"
      "> x-stack-refresh-token: [redacted]\n"
      "> x-velmora-route-token: [redacted]\n"
      "> x-stack-publishable-client-key: [redacted]\n"
      "> x-orvane-team-id: team-7\n"
      "> content-type: application/json\n"
      "> (31 bytes of body, not shown)\n"
      "< HTTP 201 in # ms\n";
  const std::string shown = without_times(trace);
  EXPECT_TRUE(shown.starts_with(expected_request)) << shown;
  EXPECT_NE(shown.find("< set-cookie: [redacted]\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("< x-request-id: req-17\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("< x-echo: issued [redacted] now\n"), std::string::npos) << shown;
  // The response body reaches the caller untouched.
  EXPECT_EQ(response->body, R"({"routeToken":"vlr_body-secret"})");
}

TEST(HttpTrace, IsOnlyOnWhenAskedFor) {
  LoopbackServer server;
  server.server.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  const struct {
    std::optional<std::string> debug;
    bool traced;
  } cases[] = {
      {std::nullopt, false}, {"", false},   {"1", false},       {"apis", false},   {"http", false},
      {"api", true},         {"API", true}, {"auth,api", true}, {"all api", true},
  };
  for (const auto& c : cases) {
    TestContext t;
    if (c.debug) t.env.set("VELMORA_DEBUG", *c.debug);
    HttpRequest request;
    request.url = server.url() + "/ping";
    ASSERT_TRUE(send_from(t, request).has_value());
    const std::string trace = request_trace(t);
    EXPECT_EQ(trace.starts_with("* GET " + server.url() + "/ping\n"), c.traced)
        << c.debug.value_or("(unset)") << ": " << trace;
    if (!c.traced) {
      EXPECT_EQ(trace, "");
    }
  }
}

TEST(HttpTrace, ShowsFailuresAndRedirects) {
  LoopbackServer server;
  server.server.Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/new?token=vlr_moved");
  });
  server.server.Get("/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.start();
  TestContext t;
  t.env.set("VELMORA_DEBUG", "api");

  HttpRequest moved;
  moved.url = server.url() + "/old";
  ASSERT_TRUE(send_from(t, moved).has_value());
  const std::string shown = without_times(request_trace(t));
  // Each hop is its own request in the trace.
  const auto first = shown.find("* GET " + server.url() + "/old\n");
  const auto moved_on = shown.find("< HTTP 302 in # ms\n");
  const auto location = shown.find("< Location: /new?token=[redacted]\n");
  const auto second = shown.find("* GET " + server.url() + "/new?token=[redacted]\n");
  ASSERT_NE(second, std::string::npos) << shown;
  EXPECT_LT(first, moved_on) << shown;
  EXPECT_LT(location, second) << shown;
  EXPECT_NE(shown.find("< HTTP 200 in # ms\n", second), std::string::npos) << shown;
  EXPECT_EQ(shown.find("vlr_moved"), std::string::npos) << shown;

  const int port = server.port();
  server.stop();
  TestContext down;
  down.env.set("VELMORA_DEBUG", "api");
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(port) + "/gone";
  EXPECT_FALSE(send_from(down, refused).has_value());
  EXPECT_EQ(without_times(request_trace(down)),
            "* GET http://127.0.0.1:" + std::to_string(port) + "/gone\n> user-agent: velmora/" +
                default_settings().version + "\n< no response: could not connect after # ms\n");
}

TEST(HttpTrace, ServerTextCannotDriveTheTerminal) {
  TestContext t;
  HttpTrace trace(t.console, t.settings.token_prefixes);
  HttpRequest request;
  request.url = "http://127.0.0.1/x";
  const std::string text = trace.describe(HttpExchange{request,
                                                       "",
                                                       200,
                                                       5ms,
                                                       {{"x-note",
                                                         "a\x1b[2Jb\x07\xc2\x9b"
                                                         "c\xff"}}});
  EXPECT_EQ(text,
            "* GET http://127.0.0.1/x\n< HTTP 200 in 5 ms\n"
            "< x-note: a\\x1b[2Jb\\x07\\u009bc\xef\xbf\xbd\n");
}

TEST(HttpTrace, RedactsCredentialsInUrls) {
  const Settings settings = default_settings();
  const struct {
    std::string_view url, shown;
  } cases[] = {
      {"https://api.velmora.dev/api/velmora/accounts",
       "https://api.velmora.dev/api/velmora/accounts"},
      {"https://api.velmora.dev", "https://api.velmora.dev"},
      {"https://me:pw@host.example/a@b", "https://[redacted]@host.example/a@b"},
      {"https://host/teams?user_id=me", "https://host/teams?user_id=me"},
      {"https://host/p?access_token=abc&x=1", "https://host/p?access_token=[redacted]&x=1"},
      {"https://host/cb?code=abc&state=s1", "https://host/cb?code=[redacted]&state=s1"},
      {"https://host/p?device_code=abc&code_verifier=v",
       "https://host/p?device_code=[redacted]&code_verifier=[redacted]"},
      {"https://host/p?q=eyJhbGciOi&flag&=", "https://host/p?q=[redacted]&flag&="},
      {"https://host/p?note=sk-live#access_token=abc", "https://host/p?note=[redacted]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(redact_url(c.url, settings.token_prefixes), c.shown) << c.url;
}

TEST(HttpTrace, SecretHeaderNames) {
  for (std::string_view name :
       {"authorization", "Proxy-Authorization", "cookie", "Set-Cookie", "x-stack-access-token",
        "x-stack-refresh-token", "x-velmora-route-token", "x-api-key", "x-client-secret"}) {
    EXPECT_TRUE(is_secret_header(name)) << name;
  }
  for (std::string_view name : {"content-type", "user-agent", "x-orvane-team-id",
                                "x-stack-project-id", "x-stack-access-type", "x-request-id"}) {
    EXPECT_FALSE(is_secret_header(name)) << name;
  }
}

}  // namespace
}  // namespace velmora
