/*
 * These tests count the sockets a loopback server accepts, to tell reused connections from fresh
 * ones. CountingServer installs a task queue that adds one to a counter for each accepted socket
 * and answers with an echo. Clients obtained from one command context have to get by with a single
 * connection, while a client built without shared connections opens one for each request.
 */
#include "platform/net/http/http_connections.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "context/command_http.hpp"
#include "context/settings.hpp"
#include "support/loopback_server.hpp"
#include "support/map_environment.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

/// Counts the connections a loopback server accepts: each accepted socket is one task.
class CountingQueue : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::atomic<int>& accepted) : accepted_(accepted), pool_(4) {}
  // The server hands over a socket once, and the task then serves every keep-alive request on it,
  // so further requests on a kept connection leave the count alone.
  void enqueue(std::function<void()> fn) override {
    ++accepted_;
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  // The counter belongs to CountingServer and must outlive this queue.
  std::atomic<int>& accepted_;
  httplib::ThreadPool pool_;
};

/// A loopback server answering every GET and POST of /echo, counting its connections.
struct CountingServer {
  // Declared before the server, so it is destroyed after it and the queue's reference stays valid.
  std::atomic<int> accepted{0};
  testing::LoopbackServer loop;
  CountingServer() {
    // The server takes ownership of the returned queue and asks for it when it begins to listen,
    // so this has to be set before start().
    loop.server.new_task_queue = [this] { return new CountingQueue(accepted); };
    // Echoing the method and body shows that replies on a shared connection are not mixed up; a
    // GET without a body gives "GET " with its trailing space.
    const auto answer = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.body, "text/plain");
    };
    loop.server.Get("/echo", answer);
    loop.server.Post("/echo", answer);
    loop.start();
  }
  std::string url() const { return loop.url() + "/echo"; }
};

TEST(HttpConnections, TheRequestsOfOneCommandShareOneConnection) {
  CountingServer server;
  testing::TestContext t;
  // Each service call builds its own client; the command's connections are shared by all.
  for (int call = 0; call < 2; ++call) {
    auto client = command_http_client(t.ctx, 2000ms);
    ASSERT_TRUE(client.has_value()) << client.error().text();
    auto got = client->send({"GET", server.url(), {}, std::nullopt});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->body, "GET ");
    auto posted = client->send({"POST", server.url(), {}, std::string("b")});
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->body, "POST b");
  }
  // Two clients with two requests each make four requests, all on the one socket.
  EXPECT_EQ(server.accepted.load(), 1);
}

TEST(HttpConnections, AClientWithoutThemOpensOneConnectionPerRequest) {
  CountingServer server;
  auto client = HttpClient::build(default_settings().user_agent, MapEnvironment(), 2000ms);
  ASSERT_TRUE(client.has_value());
  // One client object sends both requests, so a count of 2 shows that keeping the client is not
  // enough to keep its connection.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client->send({"GET", server.url(), {}, std::nullopt}).has_value());
  }
  EXPECT_EQ(server.accepted.load(), 2);
}

}  // namespace
}  // namespace velmora
