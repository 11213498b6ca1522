/*
 * Runs HttpClient against HTTP servers on the loopback interface inside the test process. Handlers
 * are registered before `start()` and run on the server's threads, so what they share with the
 * test is guarded by a mutex, is atomic, or is read after `send` has returned. A transport failure
 * comes back as a TransportError in the result, while an HTTP status of any kind the tests use
 * arrives as a response. The time-out tests measure around `send` and check the elapsed time from
 * both sides.
 */
#include "platform/net/http/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "context/settings.hpp"
#include "platform/base/environment.hpp"
#include "support/gate.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/map_environment.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

using testing::get;
using testing::make_client;

/// A port on 127.0.0.1 on which nothing listens any more.
int closed_port() {
  // Starting a real server yields a port that was free a moment ago. It must be read while the
  // server runs; after `stop()` a connection to it is refused.
  LoopbackServer server;
  server.start();
  const int port = server.port();
  server.stop();
  return port;
}

TEST(HttpClient, SendsOnlyTheHeadersTheRequestNames) {
  LoopbackServer server;
  httplib::Request seen;
  server.server.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    // The copy is complete before the reply goes out, so the test can read `seen` once `send` has
    // returned.
    seen = req;
    res.status = 201;
    res.set_content("reply", "text/plain");
  });
  server.start();

  HttpRequest request;
  request.method = "POST";
  request.url = server.url() + "/echo";
  request.headers = {{"content-type", "application/json"}, {"x-stack-access-type", "client"}};
  request.body = R"({"a":1})";
  auto response = make_client().send(request);

  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "reply");
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, R"({"a":1})");
  // The one header checked here that the request does not name: the client adds its own user
  // agent.
  EXPECT_EQ(seen.get_header_value("User-Agent"), "velmora/" + default_settings().version);
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("x-stack-access-type"), "client");
  EXPECT_FALSE(seen.has_header("Accept"));
  EXPECT_FALSE(seen.has_header("Expect"));
}

TEST(HttpClient, MethodsAndBodiesReachTheServerAsGiven) {
  LoopbackServer server;
  std::mutex mutex;
  std::vector<std::string> seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    // An empty body leaves two spaces, as in `GET  type=`. The content type is recorded so that
    // one added by the HTTP library, such as the form type libcurl gives a POST, shows up as a
    // mismatch.
    seen.push_back(req.method + " " + req.body + " type=" + req.get_header_value("Content-Type"));
    res.status = 204;
  };
  server.server.Get("/x", record);
  server.server.Post("/x", record);
  server.server.Delete("/x", record);
  server.start();

  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string expected;
  };
  const Case cases[] = {
      {"GET", std::nullopt, "GET  type="},
      {"POST", std::nullopt, "POST  type="},
      {"DELETE", std::nullopt, "DELETE  type="},
      {"DELETE", "{}", "DELETE {} type="},
  };
  // One client serves all the rows, so a method or body left over from the previous request would
  // show in the next.
  auto client = make_client();
  for (const auto& c : cases) {
    HttpRequest request = get(server.url() + "/x");
    request.method = c.method;
    request.body = c.body;
    auto response = client.send(request);
    ASSERT_TRUE(response.has_value()) << c.method;
    EXPECT_EQ(response->status, 204);
    EXPECT_EQ(response->body, "");
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), c.expected);
  }
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  LoopbackServer server;
  // `/hop/N` redirects to `/hop/N-1` until 0 answers. From `/hop/10` that is ten redirects and
  // eleven requests, which is still allowed; `/hop/11` needs one redirect more and fails.
  server.server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("arrived", "text/plain");
      return;
    }
    res.set_redirect("/hop/" + std::to_string(left - 1));
  });
  server.start();
  auto client = make_client();

  auto ten = client.send(get(server.url() + "/hop/10"));
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");

  auto eleven = client.send(get(server.url() + "/hop/11"));
  ASSERT_FALSE(eleven.has_value());
  // Past the limit the caller gets an error, not the last redirect response.
  EXPECT_EQ(eleven.error(), TransportError::Other);
}

TEST(HttpClient, ClassifiesTransportFailures) {
  auto client = make_client();
  struct Case {
    std::string url;
    TransportError expected;
  };
  // A refused connection has its own kind. A bad scheme and text that is no URL both fall under
  // `Other`.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/x", TransportError::Connect},
      {"ftp://127.0.0.1/x", TransportError::Other},
      {"not a url", TransportError::Other},
  };
  for (const auto& c : cases) {
    auto response = client.send(get(c.url));
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_EQ(response.error(), c.expected) << c.url;
  }
}

// The refused redirect makes the whole request fail; the caller does not get the redirect response
// to follow by itself.
TEST(HttpClient, RefusesRedirectToAnotherProtocol) {
  LoopbackServer server;
  server.server.Get("/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  server.start();
  auto response = make_client().send(get(server.url() + "/away"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), TransportError::Other);
}

/// Lets stalled handlers finish once the test is done with them.
using testing::Gate;

TEST(HttpClient, StalledServerTimesOut) {
  // Declared before the server and so destroyed after it: the handler refers to the gate from a
  // server thread.
  Gate gate;
  LoopbackServer server;
  server.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  server.start();

  const auto started = std::chrono::steady_clock::now();
  auto response = make_client(150ms).send(get(server.url() + "/stall"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Opened before the assertions, since a failing ASSERT leaves the test while the handler may
  // still be waiting.
  gate.open();

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), TransportError::Timeout);
  // The lower bound sits a little under the 150 ms limit to leave room for clock granularity.
  EXPECT_GE(elapsed, 140ms);
  EXPECT_LT(elapsed, 1500ms);
}

TEST(HttpClient, ADrippingAnswerEndsAtTheTotalTimeOut) {
  // One byte every 50 ms for up to 5 s: each read is quick, the whole answer is not.
  std::atomic<bool> done{false};
  LoopbackServer server;
  server.server.Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
    // The provider is called again and again with the number of bytes sent so far. At one byte a
    // call, 100 bytes at 50 ms each make the 5 s.
    res.set_chunked_content_provider("text/plain", [&](size_t sent, httplib::DataSink& sink) {
      if (done.load() || sent >= 100) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(50ms);
      return sink.write("x", 1);
    });
  });
  server.start();

  const auto started = std::chrono::steady_clock::now();
  auto response = make_client(500ms).send(get(server.url() + "/drip"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Lets the provider finish at its next call, so the server need not drip out the rest.
  done = true;

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), TransportError::Timeout);
  // About ten bytes have arrived by the 500 ms limit. A limit on each read would never be reached,
  // and the request would run on well past the upper bound.
  EXPECT_GE(elapsed, 450ms);
  EXPECT_LT(elapsed, 2s);
}

TEST(HttpClient, TwoThreadsShareOneClient) {
  // Each request is answered only once both are inside the server, so the test passes only
  // when the two sends really overlap.
  LoopbackServer server;
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  server.server.Get(R"(/both/(\d))", [&](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++arrived;
    cv.notify_all();
    // Waiting releases the mutex, which lets the second handler in to raise `arrived` to 2 and
    // wake the first. The 3 s cap turns a client that sends one request at a time into a failed
    // comparison instead of a hang: the first handler gives up and answers `alone:`, while the
    // second then finds the count at 2 and answers `together:`. Both bodies therefore have to be
    // checked.
    const bool together = cv.wait_for(lock, 3s, [&] { return arrived == 2; });
    res.set_content(std::string(together ? "together:" : "alone:") + req.matches[1].str(),
                    "text/plain");
  });
  server.start();
  auto client = make_client();

  std::expected<HttpResponse, TransportError> first, second;
  std::thread other([&] { second = client.send(get(server.url() + "/both/2")); });
  first = client.send(get(server.url() + "/both/1"));
  // `second` is written by the other thread, so it may be read only after the join.
  other.join();

  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->body, "together:1");
  EXPECT_EQ(second->body, "together:2");
}

TEST(HttpClient, LoopbackHostsNeverGoThroughAProxy) {
  LoopbackServer proxy;
  std::atomic<int> proxied{0};
  // The pattern matches any path, so a GET that strays to the proxy is counted and gets a body
  // that differs from the service's.
  proxy.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  LoopbackServer service;
  service.server.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  service.start();
  const std::string port = std::to_string(service.port());

  // The Windows client reads these from the environment it is given; libcurl reads the
  // program's own, where the end-to-end tests set them.
  const std::map<std::string, std::string> settings[] = {
      {{"HTTP_PROXY", proxy.url()}},
      {{"http_proxy", proxy.url()}},
      {{"ALL_PROXY", proxy.url()}},
      {{"HTTP_PROXY", proxy.url()}, {"http_proxy", ""}},
      {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "elsewhere.example"}},
  };
  for (const auto& variables : settings) {
    // The address and the name are both tried, because a proxy rule could recognise one form of
    // loopback host and miss the other.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      const std::string url = "http://" + host + ":" + port + "/x";
      // The map is sorted, so the label shows the first name in that order; three of the sets are
      // labelled `HTTP_PROXY`.
      SCOPED_TRACE(url + " with " + variables.begin()->first);
      const auto sent = make_client(2000ms, MapEnvironment(variables)).send(get(url));
      ASSERT_TRUE(sent.has_value());
      EXPECT_EQ(sent->body, "direct");
    }
  }
  // The count runs over all ten requests, five sets of variables times two hosts.
  EXPECT_EQ(proxied.load(), 0);
}

}  // namespace
}  // namespace velmora
