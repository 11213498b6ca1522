#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "platform/base/clock.hpp"
#include "platform/net/loopback/loopback_server.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

/// A socket of `family` connected to the loopback address of that family at `port`; -1 with
/// errno set when it cannot be.
int connect_to(int family, std::uint16_t port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(port);
    ipv6.sin6_addr = in6addr_loopback;
    length = sizeof ipv6;
  } else {
    auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(port);
    ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof ipv4;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

/// True when this system has ::1 to connect to.
bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
  ::close(fd);
  return bound;
}

TEST(LoopbackServer, ServesTheSamePortOnBothLoopbackAddresses) {
  auto server = LoopbackServer::listen(0);
  ASSERT_TRUE(server) << server.error();
  RealClock clock;
  std::vector<int> families{AF_INET};
  if (has_ipv6_loopback()) {
    families.push_back(AF_INET6);
  } else {
    std::cout << "no ::1 on this system: only 127.0.0.1 is checked\n";
  }
  for (const int family : families) {
    const int client = connect_to(family, (*server)->port());
    ASSERT_GE(client, 0) << family << ": " << std::strerror(errno);
    const std::string request = "GET /auth/callback?family=" + std::to_string(family) +
                                " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    auto received = (*server)->next_request(clock, 5s);
    ASSERT_TRUE(received && *received) << family;
    EXPECT_EQ((*received)->target(), "/auth/callback?family=" + std::to_string(family));
    (*received)->respond(200, "text/plain", "ok");
    ::close(client);
  }
}

TEST(LoopbackServer, PortHeldOnIpv6ByAnotherSocketIsRefused) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no ::1 on this system";
  const int holder = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  const int yes = 1;
  ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port = ntohs(address.sin6_port);

  auto server = LoopbackServer::listen(port);
  ::close(holder);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error(), "Address already in use (os error 98)");
  // With the port free again, the same server starts.
  EXPECT_TRUE(LoopbackServer::listen(port));
}

TEST(LoopbackServer, AcceptFailuresForWantOfDescriptorsDoNotSpin) {
  // In a child of its own: the descriptor limit it lowers is the whole process's.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto server = LoopbackServer::listen(0);
    if (!server) ::_exit(2);
    // Read before the limit is lowered: the sanitizers' own checks may need a descriptor.
    const std::uint16_t port = (*server)->port();
    int clients[3];
    for (int& fd : clients) fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(clients[2] + 1);  // no descriptor is left to accept
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const int fd : clients) {
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::_exit(4);
      }
    }
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1s);
    ::getrusage(RUSAGE_SELF, &after);
    const auto cpu_us = [](const rusage& r) {
      return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1'000'000L + r.ru_utime.tv_usec +
             r.ru_stime.tv_usec;
    };
    // A loop asking again at once burns the whole second.
    ::_exit(cpu_us(after) - cpu_us(before) < 200'000 ? 0 : 1);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the child did not finish";
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the server spun; 2-4: the set-up failed";
}

/// A connection to 127.0.0.1:`port` under way without waiting for it; -1 when the socket cannot
/// be made.
int start_connecting(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return fd;
}

/// Waits until every one of `fds` shows `events`, at most until `deadline`; how many did.
std::size_t wait_for_all(const std::vector<int>& fds, short events,
                         std::chrono::steady_clock::time_point deadline) {
  std::vector<char> done(fds.size(), 0);
  std::size_t count = 0;
  while (count < fds.size() && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> pending;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (done[i] == 0) {
        pending.push_back({fds[i], events, 0});
        which.push_back(i);
      }
    }
    if (::poll(pending.data(), pending.size(), 50) < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < pending.size(); ++k) {
      if (pending[k].revents == 0) continue;
      // A readable connection counts only once the server has closed it.
      char byte;
      if ((events & POLLIN) != 0 && ::recv(pending[k].fd, &byte, 1, MSG_PEEK) > 0) continue;
      done[which[k]] = 1;
      ++count;
    }
  }
  return count;
}

/// A forked child that serves until `done` is closed; killed if the test leaves early.
struct ServingChild {
  pid_t pid = -1;
  int done = -1;

  ~ServingChild() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(done);
  }
  /// Closes `done` and waits at most `limit` for the child to end; its wait status, or -1 when
  /// it had to be killed.
  int finish(std::chrono::seconds limit) {
    ::close(done);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    pid = -1;
    return status;
  }
};

TEST(LoopbackServer, AThousandIdleConnectionsDoNotKeepTheCallbackOut) {
  // The server in a child of its own, with fewer descriptors than there are idle connections:
  // without a cap they take every descriptor it has, the rest wait in its short backlog and
  // nothing more is accepted until the head deadline (5 s) closes them. The child reports its
  // port on one pipe and serves until the other is closed.
  int port_pipe[2], done_pipe[2];
  ASSERT_EQ(::pipe2(port_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done_pipe, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(port_pipe[0]);
    ::close(done_pipe[1]);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    auto server = LoopbackServer::listen(0);
    if (!server) ::_exit(2);
    const std::uint16_t port = (*server)->port();
    if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(4);
    RealClock clock;
    // The callback is the one request that arrives with a head.
    auto request = (*server)->next_request(clock, 30s);
    if (!request || !*request) ::_exit(1);
    (*request)->respond(200, "text/plain", (*request)->target());
    // Until the test is done with the idle connections.
    char byte;
    while (::read(done_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ServingChild serving{child, done_pipe[1]};
  ::close(port_pipe[1]);
  ::close(done_pipe[0]);
  std::uint16_t port = 0;
  const ssize_t got = ::read(port_pipe[0], &port, sizeof port);
  ::close(port_pipe[0]);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof port));

  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 1100) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1100);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    const int fd = start_connecting(port);
    if (fd < 0) break;
    idle.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  // All connected at once: the server takes them as fast as they come, dropping the oldest for
  // the new. Without a cap they would wait in its short backlog until the head deadline.
  EXPECT_EQ(wait_for_all(idle, POLLOUT, start + 4s), idle.size());
  // Far more than the server has descriptors for.
  ASSERT_GE(idle.size(), 500u);

  const auto sent_at = std::chrono::steady_clock::now();
  const int callback = start_connecting(port);
  ASSERT_GE(callback, 0);
  std::string answer;
  if (wait_for_all({callback}, POLLOUT, sent_at + 3s) == 1) {
    const std::string request = "GET /auth/callback?code=c HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ::send(callback, request.data(), request.size(), MSG_NOSIGNAL);
    const auto deadline = sent_at + 3s;
    char buffer[512];
    for (;;) {
      pollfd ready{callback, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(callback, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(callback);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("/auth/callback?code=c")) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 3s);

  for (const int fd : idle) ::close(fd);

  const int status = serving.finish(10s);
  ASSERT_NE(status, -1) << "the server's child did not finish";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no callback came; 2-4: the set-up failed";
}

TEST(LoopbackServer, AConnectionThatNeverSendsItsHeadIsClosedAtTheDeadline) {
  auto server = LoopbackServer::listen(0, 300ms);
  ASSERT_TRUE(server) << server.error();
  const auto start = std::chrono::steady_clock::now();
  const int silent = start_connecting((*server)->port());
  ASSERT_GE(silent, 0);
  EXPECT_EQ(wait_for_all({silent}, POLLIN, start + 5s), 1u);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 3s);
  ::close(silent);
}

}  // namespace
}  // namespace velmora
