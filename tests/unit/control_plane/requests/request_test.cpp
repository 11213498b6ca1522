#include "control_plane/requests/request.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "control_plane/requests/status_message.hpp"
#include "platform/base/environment.hpp"
#include "platform/text/json.hpp"
#include "platform/text/redaction.hpp"
#include "support/gate.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/map_environment.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::LoopbackServer;

constexpr std::string_view kLabel = "list velmora accounts";
const std::string kHostedPlan =
    "hosted velmora requires orvane Pro or Team; upgrade at https://orvane.dev/pricing or "
    "connect a self-hosted server with `vl login --server <URL>`";

TEST(StatusMessage, ChoosesDetailByStatusAndBody) {
  const std::string long_500(500, 'm');
  const std::string long_501(501, 'm');
  struct Case {
    int status;
    std::optional<std::string> body;  // JSON text
    std::string expected;
  };
  const Case cases[] = {
      {402, R"({"error":"pro_required"})", kHostedPlan},
      {402, R"({"error":"pro_required","message":"pay up"})", kHostedPlan},
      {402, R"({"error":"other"})",
       "list velmora accounts: request failed (402 Payment Required) [HTTP 402]"},
      {402, R"({"error":"other","message":"Plan limit reached"})", "Plan limit reached [HTTP 402]"},
      {403, R"({"error":"pro_required"})",
       "list velmora accounts: your account does not have permission for this team [HTTP 403]"},
      {401, R"({"message":"token expired at noon"})",
       "list velmora accounts: your authorization expired or was revoked; run `vl login` and "
       "retry [HTTP 401]"},
      {404, R"({"message":"nope"})",
       "list velmora accounts: velmora endpoint not found; verify `vl login --server <URL>` and "
       "update `vl` [HTTP 404]"},
      {409, R"({"message":"nope"})",
       "list velmora accounts: another update won the race; refresh with `vl` and retry "
       "[HTTP 409]"},
      {429, R"({"message":"nope"})",
       "list velmora accounts: temporarily rate limited; retry shortly [HTTP 429]"},
      {400, R"({"message":"  Invalid   code \n "})", "Invalid code [HTTP 400]"},
      {400, std::nullopt,
       "list velmora accounts rejected the request; verify the supplied code or input [HTTP 400]"},
      {400, R"({"message":" \t\u2003"})",
       "list velmora accounts rejected the request; verify the supplied code or input [HTTP 400]"},
      {500, R"({"message":")" + long_500 + R"("})", long_500 + " [HTTP 500]"},
      {500, R"({"message":")" + long_501 + R"("})",
       "list velmora accounts: velmora is temporarily unavailable; retry shortly [HTTP 500]"},
      {503, R"({"message":"route vlr_abc123 is revoked"})",
       "route [redacted] is revoked [HTTP 503]"},
      {502, R"({"message":42})",
       "list velmora accounts: velmora is temporarily unavailable; retry shortly [HTTP 502]"},
      {500, R"([{"message":"inside an array"}])",
       "list velmora accounts: velmora is temporarily unavailable; retry shortly [HTTP 500]"},
      {599, std::nullopt,
       "list velmora accounts: velmora is temporarily unavailable; retry shortly [HTTP 599]"},
      {418, std::nullopt, "list velmora accounts: request failed (418 I'm a teapot) [HTTP 418]"},
      {499, std::nullopt,
       "list velmora accounts: request failed (499 <unknown status code>) [HTTP 499]"},
      {302, std::nullopt, "list velmora accounts: request failed (302 Found) [HTTP 302]"},
  };
  const Settings settings = default_settings();
  for (const auto& c : cases) {
    std::optional<json> body;
    if (c.body) body = json::parse(*c.body);
    EXPECT_EQ(status_message(c.status, body ? &*body : nullptr, kLabel, settings), c.expected)
        << c.status << " " << c.body.value_or("(none)");
  }
}

TEST(StatusMessage, UsesTheConfiguredPricingPage) {
  Settings settings = default_settings();
  settings.pricing_url = "https://example.test/plans";
  const json body = {{"error", "pro_required"}};
  EXPECT_EQ(status_message(402, &body, kLabel, settings),
            "hosted velmora requires orvane Pro or Team; upgrade at https://example.test/plans "
            "or connect a self-hosted server with `vl login --server <URL>`");
}

TEST(RedactTokens, ReplacesTokensAtTheStartOfAWordOrBehindPunctuation) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"token vlr_abc leaked", "token [redacted] leaked"},
      // A prefix behind a letter or digit is inside an ordinary word.
      {"xvlr_abc task-123 xeyJabc 9sk-1 stay", "xvlr_abc task-123 xeyJabc 9sk-1 stay"},
      // Behind anything else it starts a token, which ends where token characters end.
      {"token=vlr_abc123 (sk-xyz) 'eyJhbGci.e30.sig' Bearer:vlr_q9",
       "token=[redacted] ([redacted]) '[redacted]' Bearer:[redacted]"},
      {"a-vlr_b \"qlt_x\", k=sk-1&t=vlr_2;",
       "a-[redacted] \"[redacted]\", k=[redacted]&t=[redacted];"},
      {"vlr_a)(vlr_b", "[redacted]"},
      {"\u201cvlr_x\u201d", "\u201c[redacted]\u201d"},
      {"qlt_1 sk-live eyJhbGciOi", "[redacted] [redacted] [redacted]"},
      {"vlr_ sk- eyJ", "[redacted] [redacted] [redacted]"},
      {"vlr qlt sk ey", "vlr qlt sk ey"},
      {"SK-abc VLR_x Eyj", "SK-abc VLR_x Eyj"},
      {"\t a\u00a0b\u2003c\r\n", "a b c"},
      {"", ""},
  };
  const Settings settings = default_settings();
  for (const auto& c : cases) {
    EXPECT_EQ(redact_tokens(c.text, settings.token_prefixes), c.expected) << c.text;
  }
}

struct Pair {
  std::string name;
  std::uint32_t count = 0;
};

std::optional<Pair> decode_pair(const json& value) {
  auto name = json_read::string_at(value, "name");
  auto count = json_read::u32_at(value, "count");
  if (!name || !count) return std::nullopt;
  return Pair{*name, *count};
}

TEST(ReadResponse, DecodesSuccessAndReportsEveryOtherOutcome) {
  const std::string invalid =
      "list velmora accounts: invalid response: error decoding response body";
  const std::string unavailable =
      "list velmora accounts: velmora is temporarily unavailable; retry shortly [HTTP 503]";
  struct Case {
    HttpResponse response;
    std::string expected;  // "name/count" on success, else the error line
  };
  const Case cases[] = {
      {{200, R"({"name":"a","count":3,"extra":[1]})"}, "a/3"},
      {{201, R"({"name":"b","count":0})"}, "b/0"},
      {{204, ""}, invalid},
      {{200, "<html>"}, invalid},
      {{200, R"({"name":"a"})"}, invalid},
      {{200, R"({"name":"a","count":-1})"}, invalid},
      {{200, R"({"name":"a","count":3.0})"}, invalid},
      {{200, R"({"name":"a","count":4294967296})"}, invalid},
      {{200, R"({"name":"a","count":3,"count":4})"}, invalid},
      {{200, R"(["name","count"])"}, invalid},
      {{503, "<html>Service Unavailable</html>"}, unavailable},
      {{503, R"([{"message":"x"}])"}, unavailable},
      {{400, R"({"message":"Invalid code"})"}, "Invalid code [HTTP 400]"},
  };
  const Settings settings = default_settings();
  for (const auto& c : cases) {
    auto pair = read_result<Pair>(c.response, kLabel, settings, decode_pair);
    const std::string got =
        pair ? pair->name + "/" + std::to_string(pair->count) : pair.error().text();
    EXPECT_EQ(got, c.expected) << c.response.status << " " << c.response.body;
  }
}

TEST(ReadResponse, JsonValueAcceptsAnyDocument) {
  const Settings settings = default_settings();
  auto array = read_json_value({200, "[1,2]"}, kLabel, settings);
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(*array, json::array({1, 2}));
  auto empty = read_json_value({204, ""}, kLabel, settings);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(),
            "list velmora accounts: invalid response: error decoding response body");
  auto refused = read_json_value({429, "{}"}, kLabel, settings);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "list velmora accounts: temporarily rate limited; retry shortly [HTTP 429]");
}

TEST(NetworkFailure, SentencePerKind) {
  EXPECT_EQ(network_failure_message(kLabel, TransportError::Timeout),
            "list velmora accounts: timed out; check your connection and retry");
  EXPECT_EQ(network_failure_message(kLabel, TransportError::Connect),
            "list velmora accounts: could not connect; check DNS, your network, and the "
            "configured server");
  EXPECT_EQ(network_failure_message(kLabel, TransportError::Send),
            "list velmora accounts: could not send the request; check your network and retry");
  EXPECT_EQ(network_failure_message(kLabel, TransportError::Other),
            "list velmora accounts: network request failed; retry shortly");
}

/// A server that answers each request to /api with the next status of a script (the last one
/// repeats) and counts the requests.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<int> statuses) : statuses_(std::move(statuses)) {
    server_.server.Get("/api", [this](const httplib::Request&, httplib::Response& res) {
      const std::size_t index = std::min<std::size_t>(requests_++, statuses_.size() - 1);
      res.status = statuses_[index];
      res.set_content(R"({"n":)" + std::to_string(index) + "}", "application/json");
    });
    server_.start();
  }
  std::string url() const { return server_.url() + "/api"; }
  int requests() const { return requests_; }

 private:
  std::vector<int> statuses_;
  std::atomic<int> requests_ = 0;
  LoopbackServer server_;
};

using testing::get;
using testing::make_client;

TEST(SendWithRetry, SendsOnceMoreOnlyAfterTransientStatuses) {
  struct Case {
    std::vector<int> script;
    int final_status;
    int attempts;
  };
  const Case cases[] = {
      {{503, 200}, 200, 2}, {{408, 200}, 200, 2}, {{425, 200}, 200, 2}, {{500, 200}, 200, 2},
      {{502, 200}, 200, 2}, {{504, 200}, 200, 2}, {{503, 503}, 503, 2}, {{503, 502, 200}, 502, 2},
      {{501, 200}, 501, 1}, {{429, 200}, 429, 1}, {{404, 200}, 404, 1}, {{200}, 200, 1},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    auto response = send_with_retry(client, get(server.url()), kLabel);
    ASSERT_TRUE(response.has_value()) << c.script.front();
    EXPECT_EQ(response->status, c.final_status) << c.script.front();
    EXPECT_EQ(server.requests(), c.attempts) << c.script.front();
  }
}

TEST(SendWithRetry, TwoUnavailableAnswersReadAsTheOutageMessage) {
  ScriptedServer server({503});
  auto client = make_client();
  auto response = send_with_retry(client, get(server.url()), kLabel);
  ASSERT_TRUE(response.has_value());
  auto value = read_json_value(*response, kLabel, default_settings());
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().text(),
            "list velmora accounts: velmora is temporarily unavailable; retry shortly [HTTP 503]");
}

TEST(SendRequest, NeverRetries) {
  ScriptedServer server({503, 200});
  auto response = send_request(make_client(), get(server.url()), kLabel);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(server.requests(), 1);
}

/// Holds stalled handlers until the test lets them go.
using testing::Gate;

TEST(SendWithRetry, StalledServerFailsAfterTwoTimeOuts) {
  Gate gate;
  std::atomic<int> requests = 0;
  LoopbackServer server;
  server.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    gate.wait();
    res.status = 200;
  });
  server.start();

  const auto timeout = 150ms;
  const auto started = std::chrono::steady_clock::now();
  auto response = send_with_retry(make_client(timeout), get(server.url() + "/stall"), kLabel);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  gate.open();

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().text(),
            "list velmora accounts: timed out; check your connection and retry");
  EXPECT_EQ(requests, 2);
  EXPECT_GE(elapsed, 2 * timeout - 20ms);
  EXPECT_LT(elapsed, 2 * timeout + 500ms);
}

TEST(SendWithRetry, RecoversWhenOnlyTheFirstAttemptStalls) {
  Gate gate;
  std::atomic<int> requests = 0;
  LoopbackServer server;
  server.server.Get("/once", [&](const httplib::Request&, httplib::Response& res) {
    if (requests++ == 0) gate.wait();
    res.set_content("{}", "application/json");
  });
  server.start();

  auto response = send_with_retry(make_client(150ms), get(server.url() + "/once"), kLabel);
  gate.open();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(requests, 2);
}

TEST(SendWithRetry, TransportFailuresUseTheirSentence) {
  LoopbackServer server;
  server.server.Get(R"(/loop)", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/loop");
  });
  server.start();
  const int refused_port = [] {
    LoopbackServer gone;
    gone.start();
    return gone.port();
  }();

  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(refused_port) + "/x",
       "list velmora accounts: could not connect; check DNS, your network, and the configured "
       "server"},
      {server.url() + "/loop", "list velmora accounts: network request failed; retry shortly"},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    auto response = send_with_retry(client, get(c.url), kLabel);
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_EQ(response.error().text(), c.expected);
  }
}

}  // namespace
}  // namespace velmora
