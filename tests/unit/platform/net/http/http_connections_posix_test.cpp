#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "context/settings.hpp"
#include "platform/net/http/http_client.hpp"
#include "platform/net/http/http_connections.hpp"
#include "support/map_environment.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

/// A loopback HTTP server that drops a kept connection the way a server whose idle time-out
/// fired in the client's face does: it answers the first request of its first connection and
/// keeps the connection open, then reads the next request on it whole and closes it unanswered.
/// Every later connection is answered and closed. It records "N METHOD /path body" for each
/// request, N being the connection's number from 1.
class DroppingServer {
 public:
  DroppingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DroppingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
  }
  DroppingServer(const DroppingServer&) = delete;
  DroppingServer& operator=(const DroppingServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  /// Each connection is served on its own thread, so a kept one does not hold up the next.
  void serve() {
    for (int number = 1;; ++number) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      connections_.emplace_back([this, connection, number] { answer(connection, number); });
    }
  }

  void answer(int connection, int number) {
    // A test that goes wrong must not hang on a read.
    const timeval limit{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string pending;
    const bool first = number == 1;
    for (int request = 0; read_request(connection, pending, number); ++request) {
      if (first && request == 1) break;  // dropped unanswered
      const std::string reply = first ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                      : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                                        "Connection: close\r\n\r\nok";
      if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0 || !first) break;
    }
    ::close(connection);
  }

  /// Reads one whole request (head and Content-Length body) and records it; false when the
  /// connection ended first.
  bool read_request(int connection, std::string& pending, int number) {
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(connection, pending)) return false;
    }
    std::size_t body_length = 0;
    const std::string head = pending.substr(0, head_end);
    for (const char* name : {"\r\ncontent-length:", "\r\nContent-Length:"}) {
      if (const auto at = head.find(name); at != std::string::npos) {
        body_length = std::stoul(head.substr(at + std::string(name).size()));
      }
    }
    while (pending.size() < head_end + 4 + body_length) {
      if (!receive(connection, pending)) return false;
    }
    const std::string line = head.substr(0, head.find(" HTTP/"));
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::to_string(number) + " " + line + " " +
                      pending.substr(head_end + 4, body_length));
    }
    pending.erase(0, head_end + 4 + body_length);
    return true;
  }

  static bool receive(int connection, std::string& into) {
    char buffer[4096];
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

std::expected<HttpResponse, TransportError> request(const HttpClient& client, std::string method,
                                                    std::string url,
                                                    std::optional<std::string> body = {}) {
  return client.send({std::move(method), std::move(url), {}, std::move(body)});
}

TEST(HttpConnections, AConnectionDroppedUnderARequestIsRetriedOnlyWhenThatIsHarmless) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    bool succeeds;
    std::vector<std::string> seen;  // after "1 GET /a " on the kept connection
  };
  const std::vector<Case> cases = {
      // A request that may be repeated is sent again once, on a fresh connection.
      {"GET", {}, true, {"1 GET /b ", "2 GET /b "}},
      {"DELETE", {}, true, {"1 DELETE /b ", "2 DELETE /b "}},
      // A POST is never sent twice: it fails as a request the server closed unanswered on a
      // connection of its own does.
      {"POST", std::string("{\"n\":1}"), false, {"1 POST /b {\"n\":1}"}},
      // Nor one without a body, which takes the kept connection all the same.
      {"POST", {}, false, {"1 POST /b "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + (c.body ? " with a body" : ""));
    DroppingServer server;
    auto client = HttpClient::build(default_settings().user_agent, MapEnvironment(), 3000ms,
                                    nullptr, std::make_shared<HttpConnections>());
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(request(*client, "GET", server.url("/a")).has_value());
    auto outcome = request(*client, c.method, server.url("/b"), c.body);
    if (c.succeeds) {
      ASSERT_TRUE(outcome.has_value());
      EXPECT_EQ(outcome->body, "ok");
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), TransportError::Other);
      std::this_thread::sleep_for(50ms);  // a second connection would have arrived by now
    }
    std::vector<std::string> expected{"1 GET /a "};
    expected.insert(expected.end(), c.seen.begin(), c.seen.end());
    EXPECT_EQ(server.seen(), expected);
  }
}

}  // namespace
}  // namespace velmora
