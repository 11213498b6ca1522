/*
 * These tests pin down where a request may be sent, what it may carry across a redirect, and how
 * long and how large an exchange may grow. The rules are first checked without a network, by
 * calling redirected_request and sendable_url on tables of cases and follow_redirects with a
 * made-up hop. Real clients and loopback servers then show that the same rules hold on the wire. A
 * refusal by policy is reported as TransportError::Other, which sets it apart from a failed
 * connection or a time-out.
 */
#include "platform/net/http/http_policy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "context/settings.hpp"
#include "platform/base/environment.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/map_environment.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// The order matters: content-type has to stay last, because one test removes it with pop_back(),
// and the redirect table compares header names in sequence.
const std::vector<std::pair<std::string, std::string>> kSecretHeaders = {
    {"authorization", "Bearer access"}, {"x-stack-refresh-token", "refresh"},
    {"x-stack-access-token", "access"}, {"x-orvane-team-id", "team"},
    {"x-velmora-route-token", "vlr_r"}, {"content-type", "application/json"},
};

HttpRequest post_with_secrets(std::string url) {
  return {"POST", std::move(url), kSecretHeaders, std::string(R"({"a":1})")};
}

// Keeps the order and any duplicates, so comparing the result checks more than presence.
std::vector<std::string> names_of(const HttpRequest& request) {
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  return names;
}

TEST(RedirectRule, TargetMethodBodyAndHeaders) {
  const std::vector<std::string> all = {"authorization",         "x-stack-refresh-token",
                                        "x-stack-access-token",  "x-orvane-team-id",
                                        "x-velmora-route-token", "content-type"};
  const struct {
    std::string from;
    int status;
    std::string location;
    std::string url;  // "" when the redirect is refused
    std::string method;
    bool body;
    std::vector<std::string> headers;
  } cases[] = {
      // Same origin, relative forms resolved against the current URL.
      {"https://api.example/a/b?q=1", 307, "/c", "https://api.example/c", "POST", true, all},
      {"https://api.example/a/b", 308, "d?x=1#frag", "https://api.example/a/d?x=1", "POST", true,
       all},
      {"https://api.example/a/b", 307, "?y", "https://api.example/a/b?y", "POST", true, all},
      {"https://api.example/a", 307, "HTTPS://API.example:443/z", "https://api.example/z", "POST",
       true, all},
      // 303, and 301/302 after a POST, become a GET without a body (or its content type).
      {"https://api.example/a",
       303,
       "/b",
       "https://api.example/b",
       "GET",
       false,
       {"authorization", "x-stack-refresh-token", "x-stack-access-token", "x-orvane-team-id",
        "x-velmora-route-token"}},
      {"https://api.example/a",
       302,
       "/b",
       "https://api.example/b",
       "GET",
       false,
       {"authorization", "x-stack-refresh-token", "x-stack-access-token", "x-orvane-team-id",
        "x-velmora-route-token"}},
      // Another host, port or scheme is another origin: no credentials go there, and a 307
      // or 308 that would carry the body there ends the request.
      {"https://api.example/a",
       303,
       "https://elsewhere.example/a",
       "https://elsewhere.example/a",
       "GET",
       false,
       {}},
      {"https://api.example/a",
       302,
       "//evil.example/x",
       "https://evil.example/x",
       "GET",
       false,
       {}},
      {"https://api.example/a", 307, "https://elsewhere.example/a", "", "", false, {}},
      {"https://api.example/a", 308, "https://api.example:8443/a", "", "", false, {}},
      {"https://api.example/a", 307, "//evil.example/x", "", "", false, {}},
      {"http://127.0.0.1:8080/a", 307, "http://localhost:8080/a", "", "", false, {}},
      // Plain http only on loopback; nothing but http and https.
      {"https://api.example/a", 302, "http://api.example/a", "", "", false, {}},
      {"http://127.0.0.1:8080/a", 307, "http://10.0.0.1/steal", "", "", false, {}},
      {"http://127.0.0.1:8080/a", 303, "http://[::1]:9/ok", "http://[::1]:9/ok", "GET", false, {}},
      {"https://api.example/a", 307, "file:///etc/passwd", "", "", false, {}},
      {"https://api.example/a", 307, "https://exa mple.com/", "", "", false, {}},
  };
  for (const auto& c : cases) {
    const HttpRequest original = post_with_secrets(c.from);
    // The original is passed twice, as the request that began the chain and as the one just
    // answered, which makes every row a first redirect.
    auto next = redirected_request(original, original, c.status, c.location);
    if (c.url.empty()) {
      ASSERT_FALSE(next.has_value()) << c.location;
      EXPECT_EQ(next.error(), TransportError::Other);
      continue;
    }
    ASSERT_TRUE(next.has_value()) << c.location;
    EXPECT_EQ(next->url, c.url) << c.location;
    EXPECT_EQ(next->method, c.method) << c.location;
    EXPECT_EQ(next->body.has_value(), c.body) << c.location;
    EXPECT_EQ(names_of(*next), c.headers) << c.location;
  }
}

// Follows a chain from api.example to cdn.example and back. The headers dropped on the way out
// have to be taken from the original again, since the request in the middle no longer has them.
TEST(RedirectRule, CredentialsReturnOnlyWithTheFirstOrigin) {
  HttpRequest original = post_with_secrets("https://api.example/a");
  original.method = "GET";
  // With a body, the 307 to another origin would be refused and there would be no second hop to
  // test.
  original.body.reset();
  original.headers.pop_back();  // no body, so no content type
  auto away = redirected_request(original, original, 307, "https://cdn.example/b");
  ASSERT_TRUE(away.has_value());
  // The current request is now the one to cdn.example, but the target's origin has to be compared
  // with that of the first request.
  auto back = redirected_request(original, *away, 307, "https://api.example/c");
  ASSERT_TRUE(back.has_value());
  // Compares values as well as names, so a header restored with the wrong content would fail too.
  EXPECT_EQ(back->headers, original.headers);
}

TEST(SendableRequest, HttpsOrLoopbackAndHeaderValuesOnOneLine) {
  // The result is the normalized URL, not just a yes or no: the host with an umlaut comes back
  // lower-cased in its xn-- form and the space in the path as %20. That literal is split because
  // the hex escape would otherwise swallow the "c" that follows it. The value with a NUL is built
  // with an explicit length of 5, as it would end at "te" otherwise. CR, LF and NUL are each
  // refused, since a line break in a value could start a header of its own.
  const struct {
    std::string url;
    std::string header_value;
    std::optional<std::string> sent;  // the URL on the wire; nothing: refused
  } cases[] = {
      {"https://api.example/a", "Bearer t", "https://api.example/a"},
      {"http://127.0.0.1:9/a", "", "http://127.0.0.1:9/a"},
      {"http://localhost:9/a", "x", "http://localhost:9/a"},
      {"http://[::1]:9/a", "x", "http://[::1]:9/a"},
      {"https://B\xC3\xBC"
       "cher.Example/a b",
       "x", "https://xn--bcher-kva.example/a%20b"},
      {"http://api.example/a", "x", std::nullopt},
      {"http://10.0.0.1/a", "x", std::nullopt},
      {"ftp://api.example/a", "x", std::nullopt},
      {"not a url", "x", std::nullopt},
      {"https://api.example/a", "team\r\nx-evil: 1", std::nullopt},
      {"https://api.example/a", "team\n", std::nullopt},
      {"https://api.example/a", "team\r", std::nullopt},
      {"https://api.example/a", std::string("te\0am", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    const HttpRequest request{"GET", c.url, {{"x-orvane-team-id", c.header_value}}, {}};
    EXPECT_EQ(sendable_url(request), c.sent) << c.url << " " << c.header_value;
  }
}

TEST(FollowRedirects, OneTimeOutCoversTheWholeChain) {
  // Every hop redirects and takes at least 40 ms: with 100 ms for the chain, each hop gets only
  // what is left, and none starts after it has run out.
  std::vector<std::chrono::milliseconds> given;
  std::vector<std::string> urls;
  // Stands in for the network: it notes the time it was given and the URL, then uses up 40 ms
  // before it answers.
  const auto hop = [&](const HttpRequest& r,
                       std::chrono::milliseconds left) -> std::expected<HttpHop, TransportError> {
    given.push_back(left);
    urls.push_back(r.url);
    std::this_thread::sleep_for(40ms);
    // The URL has been recorded by now, so the first hop, to /0, points to /1, the second to /2,
    // and so on without end.
    return HttpHop{HttpResponse{302, ""}, "https://api.example/" + std::to_string(urls.size()), {}};
  };
  auto response = follow_redirects(HttpRequest{"GET", "https://api.example/0", {}, {}}, 100ms, hop);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), TransportError::Timeout);
  // A slow machine fits fewer hops, never more.
  ASSERT_GE(urls.size(), 1u);
  // Hops start no earlier than 0, 40 and 80 ms; a fourth could not start before 120 ms, when the
  // 100 ms are gone.
  ASSERT_LE(urls.size(), 3u);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    EXPECT_EQ(urls[i], "https://api.example/" + std::to_string(i));
    // The third hop, for instance, may get at most 100 - 2 * 40 = 20 ms. This is an upper bound
    // only, because a sleep can last longer than asked.
    EXPECT_LE(given[i], 100ms - 40ms * static_cast<int>(i)) << i;
    EXPECT_GT(given[i], 0ms) << i;
  }
}

// An empty location in the hop means there is nowhere to go, so the 301 is handed to the caller
// with its status and body instead of becoming an error.
TEST(FollowRedirects, ARedirectWithoutLocationIsTheAnswer) {
  int hops = 0;
  const auto hop = [&](const HttpRequest&,
                       std::chrono::milliseconds) -> std::expected<HttpHop, TransportError> {
    ++hops;
    return HttpHop{HttpResponse{301, "moved"}, "", {}};
  };
  auto response = follow_redirects(HttpRequest{"GET", "https://api.example/", {}, {}}, 1s, hop);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 301);
  EXPECT_EQ(response->body, "moved");
  EXPECT_EQ(hops, 1);
}

/// Records the headers each request brought, for servers on two ports.
struct Seen {
  // Handlers run on the servers' threads, and two servers may share one record.
  std::mutex mutex;
  std::vector<std::pair<std::string, httplib::Headers>> requests;
  void add(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    // The parts are joined by spaces, so a request without a body ends in a space, as in "GET
    // /landing ".
    requests.emplace_back(req.method + " " + req.path + " " + req.body, req.headers);
  }
};

// Uses 307 because it keeps the method and body, so whatever is missing at the second server was
// held back by the client. The two servers differ only in port, which is enough to make them
// separate origins.
TEST(HttpClient, CredentialsAndBodiesStayWithTheOriginOnTheWire) {
  // Declared before both servers, so it outlives the handlers that write to it.
  Seen seen;
  LoopbackServer other;
  const auto land = [&](const httplib::Request& req, httplib::Response& res) {
    seen.add(req);
    res.set_content("{}", "application/json");
  };
  other.server.Get("/landing", land);
  other.server.Post("/landing", land);
  other.start();
  LoopbackServer service;
  // Taken after other.start(), because the URL contains the port the server listens on.
  const std::string target = other.url() + "/landing";
  const auto redirect = [&](const httplib::Request& req, httplib::Response& res) {
    seen.add(req);
    res.status = 307;
    res.set_header("Location", target);
  };
  service.server.Get("/api/velmora/session", redirect);
  service.server.Post("/api/velmora/session", redirect);
  service.start();
  auto client = HttpClient::build(default_settings().user_agent, MapEnvironment(), 2000ms);
  ASSERT_TRUE(client.has_value());

  // The headers of a GET stay behind.
  HttpRequest get = post_with_secrets(service.url() + "/api/velmora/session");
  get.method = "GET";
  get.body.reset();
  auto response = client->send(get);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200);
  ASSERT_EQ(seen.requests.size(), 2u);
  EXPECT_EQ(seen.requests[0].first, "GET /api/velmora/session ");
  // Shows that the credentials did go to their own origin; without this, their absence at the
  // landing page would prove little.
  EXPECT_TRUE(seen.requests[0].second.count("x-stack-refresh-token"));
  EXPECT_EQ(seen.requests[1].first, "GET /landing ");
  for (const auto& [name, value] : kSecretHeaders) {
    // The content type is no credential, so this test leaves open whether it crosses over.
    if (name != "content-type") {
      EXPECT_EQ(seen.requests[1].second.count(name), 0u) << name;
    }
  }

  // A body is not carried to another port: the request ends there.
  seen.requests.clear();
  auto posted = client->send(post_with_secrets(service.url() + "/api/velmora/session"));
  ASSERT_FALSE(posted.has_value());
  EXPECT_EQ(posted.error(), TransportError::Other);
  // A second entry would mean that the body had reached the other port.
  ASSERT_EQ(seen.requests.size(), 1u);
  EXPECT_EQ(seen.requests[0].first, R"(POST /api/velmora/session {"a":1})");
}

TEST(HttpClient, UnsendableRequestsFailBeforeAnythingLeaves) {
  Seen seen;
  LoopbackServer service;
  service.server.Get("/x", [&](const httplib::Request& req, httplib::Response&) { seen.add(req); });
  service.start();
  auto client = HttpClient::build(default_settings().user_agent, MapEnvironment(), 5000ms);
  ASSERT_TRUE(client.has_value());
  // The first two are refused for plain http to a host that is not loopback, the others for
  // control characters in a header value. The explicit length of 9 keeps the NUL and the "t" after
  // it in the last value.
  const HttpRequest cases[] = {
      // A name that resolves nowhere: a lookup would fail as a connection failure instead.
      {"GET", "http://velmora.invalid/api/cli/config", {}, {}},
      {"POST", "http://velmora.invalid:8080/session", {{"authorization", "Bearer t"}}, "{}"},
      {"GET", service.url() + "/x", {{"x-orvane-team-id", "team\r\nx-evil: 1"}}, {}},
      {"GET", service.url() + "/x", {{"authorization", "Bearer t\n"}}, {}},
      {"GET", service.url() + "/x", {{"authorization", std::string("Bearer \0t", 9)}}, {}},
  };
  for (const auto& request : cases) {
    auto response = client->send(request);
    ASSERT_FALSE(response.has_value()) << request.url;
    // Other, not Connect, shows that the client turned the request down itself and never tried to
    // look up or reach the host.
    EXPECT_EQ(response.error(), TransportError::Other) << request.url;
  }
  // The header cases name a server that is running, so an empty record means the check came before
  // sending.
  EXPECT_TRUE(seen.requests.empty());
}

TEST(HttpClient, RedirectToPlainHttpElsewhereIsRefusedWithoutConnecting) {
  LoopbackServer service;
  service.server.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    // The first hop is plain http on loopback and allowed; the target is plain http on another
    // machine, which has to be refused.
    res.set_redirect("http://10.0.0.1/steal", 302);
  });
  service.start();
  auto client = testing::make_client(5000ms);
  const auto started = std::chrono::steady_clock::now();
  auto response = client.send({"GET", service.url() + "/x", {}, std::nullopt});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), TransportError::Other);
  // An attempt to connect to an address that does not answer could last until the 5 s time-out, so
  // finishing within 1 s points to a refusal made without one.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// The cap is inclusive: a body of exactly kMaxResponseBodyBytes arrives whole, and one byte more
// fails the request instead of being cut short.
TEST(HttpClient, BodiesAreReadUpToTheCap) {
  LoopbackServer server;
  server.server.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kMaxResponseBodyBytes, 'x'), "text/plain");
  });
  server.server.Get("/over", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kMaxResponseBodyBytes + 1, 'x'), "text/plain");
  });
  // Chunked and endless: only the client can stop it.
  server.server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    // The provider is called again and again, as it never marks the content as done. Once the
    // client hangs up, the write fails and its false result ends the response, which lets the
    // server thread finish.
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'y');
      return sink.write(block.data(), block.size());
    });
  });
  server.start();
  auto client = testing::make_client(10000ms);

  auto exact = client.send({"GET", server.url() + "/exact", {}, std::nullopt});
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->body.size(), kMaxResponseBodyBytes);
  for (const char* path : {"/over", "/endless"}) {
    auto refused = client.send({"GET", server.url() + path, {}, std::nullopt});
    ASSERT_FALSE(refused.has_value()) << path;
    // Other, not Timeout, shows that the endless body was stopped by its size and not by the 10 s
    // limit.
    EXPECT_EQ(refused.error(), TransportError::Other) << path;
  }
}

}  // namespace
}  // namespace velmora
