#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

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

}  // namespace
}  // namespace velmora
