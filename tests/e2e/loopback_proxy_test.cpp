#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

/// A listener on one loopback address that notes the request line of every connection it is
/// offered and answers each with 404; it stops when the owner goes away. `ok()` is false when
/// the address cannot be listened on.
class NotingListener {
 public:
  NotingListener(int family, const char* address) {
    sockaddr_storage bound{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto& ipv6 = reinterpret_cast<sockaddr_in6&>(bound);
      ipv6.sin6_family = AF_INET6;
      if (::inet_pton(AF_INET6, address, &ipv6.sin6_addr) != 1) return;
      length = sizeof ipv6;
    } else {
      auto& ipv4 = reinterpret_cast<sockaddr_in&>(bound);
      ipv4.sin_family = AF_INET;
      if (::inet_pton(AF_INET, address, &ipv4.sin_addr) != 1) return;
      length = sizeof ipv4;
    }
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&bound), length) != 0 ||
        ::listen(fd_, 64) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      return;
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~NotingListener() {
    if (thread_.joinable()) {
      ::close(stop_[1]);
      thread_.join();
      ::close(stop_[0]);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  NotingListener(const NotingListener&) = delete;
  NotingListener& operator=(const NotingListener&) = delete;

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const std::string head = read_head(client);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      constexpr std::string_view answer =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      [[maybe_unused]] const ssize_t sent =
          ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  /// What the client sent up to the end of its head, waiting at most two seconds.
  static std::string read_head(int client) {
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (head.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd ready{client, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[1024];
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
  }

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

TEST(LoopbackThroughProxy, EverySpellingOfLoopbackGoesDirect) {
  // Every proxy variable names a listener that notes who used it, and NO_PROXY names another
  // host: a service on a loopback address is still reached directly, never through a proxy that
  // would fetch it from a loopback address of its own machine.
  NotingListener proxy(AF_INET, "127.0.0.1");
  ASSERT_TRUE(proxy.ok());
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const struct {
    int family;
    const char* address;  // where the service listens
    const char* host;     // how the URL names it
  } cases[] = {
      {AF_INET, "127.0.0.1", "localhost"},
      {AF_INET, "127.0.0.2", "127.0.0.2"},
      {AF_INET6, "::1", "[::1]"},
  };
  for (const auto& c : cases) {
    NotingListener service(c.family, c.address);
    if (!service.ok()) {
      std::cout << "cannot listen on " << c.address << " here: " << c.host << " is not checked\n";
      continue;
    }
    const std::string server =
        std::string("http://") + c.host + ":" + std::to_string(service.port());
    SCOPED_TRACE(server);
    testing::TempDir dir;
    std::map<std::string, std::string> env = {{"VELMORA_DATA_DIR", dir.path()},
                                              {"NO_COLOR", "1"},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"NO_PROXY", "elsewhere.example"}};
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      env[name] = proxy_url;
    }
    // The service answers 404, so the sign-in fails after its first request.
    const auto login = testing::run_vl({"login", "--server", server, "--code", "demo"}, env);
    EXPECT_EQ(login.status, 1) << login.err;
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u) << login.err;
    EXPECT_TRUE(seen[0].starts_with("GET /")) << seen[0];
  }
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora
