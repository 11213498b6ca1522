#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/base/command_error.hpp"
#include "platform/net/loopback/loopback_serve_loop.hpp"
#include "platform/net/loopback/loopback_server.hpp"

namespace velmora {
namespace {

std::string os_text(int error) { return CommandError::io(error).text(); }

int fd_of(SocketHandle handle) { return static_cast<int>(handle); }

class PosixConnection final : public LoopbackRequest::Connection {
 public:
  explicit PosixConnection(int fd) : fd_(fd) {}
  ~PosixConnection() override { ::close(fd_); }
  PosixConnection(const PosixConnection&) = delete;
  PosixConnection& operator=(const PosixConnection&) = delete;

  void send_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd_, SHUT_WR);
  }

 private:
  int fd_;
};

class PosixSockets final : public LoopbackSockets {
 public:
  std::expected<void, std::string> wait(const std::vector<SocketHandle>& handles,
                                        std::vector<char>& ready,
                                        std::chrono::milliseconds timeout) override {
    std::vector<pollfd> fds;
    for (const SocketHandle handle : handles) fds.push_back({fd_of(handle), POLLIN, 0});
    const int limit = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    if (::poll(fds.data(), fds.size(), limit) < 0) {
      if (errno == EINTR) return {};
      return std::unexpected(os_text(errno));
    }
    for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents != 0 ? 1 : 0;
    return {};
  }

  AcceptOutcome accept(SocketHandle listener) override {
    const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return {AcceptOutcome::Kind::Accepted, static_cast<SocketHandle>(fd), {}};
    switch (errno) {
      case EINTR:
      case EAGAIN:
      case ECONNABORTED:
        return {};
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        return {AcceptOutcome::Kind::Exhausted, 0, {}};
      default:
        return {AcceptOutcome::Kind::Failed, 0, os_text(errno)};
    }
  }

  ReceiveOutcome receive(SocketHandle connection, std::string& buffer) override {
    char chunk[4096];
    const ssize_t n = ::recv(fd_of(connection), chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReceiveOutcome::WouldBlock;
    if (n <= 0) return ReceiveOutcome::Closed;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return ReceiveOutcome::Data;
  }

  void drain(SocketHandle wake) override {
    char bytes[64];
    while (::read(fd_of(wake), bytes, sizeof bytes) > 0) {
    }
  }

  void close(SocketHandle connection) override { ::close(fd_of(connection)); }

  std::unique_ptr<LoopbackRequest::Connection> take(SocketHandle connection) override {
    // The response is written in blocking mode by the owner's thread.
    const int fd = fd_of(connection);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixConnection>(fd);
  }
};

/// Listening sockets, a private wake pipe and the serving thread; everything is closed when the
/// owner goes away.
class PosixLoopbackServer final : public LoopbackServer {
 public:
  PosixLoopbackServer(std::vector<int> listeners, std::uint16_t port, int wake_read, int wake_write,
                      std::chrono::milliseconds head_deadline)
      : listeners_(std::move(listeners)),
        port_(port),
        wake_read_(wake_read),
        wake_write_(wake_write) {
    std::vector<SocketHandle> handles;
    for (const int fd : listeners_) handles.push_back(static_cast<SocketHandle>(fd));
    thread_ = std::thread([this, handles, head_deadline] {
      PosixSockets sockets;
      serve_loopback(sockets, static_cast<SocketHandle>(wake_read_), handles, stopping_, queue_,
                     head_deadline);
    });
  }

  ~PosixLoopbackServer() override {
    stopping_.store(true);
    const char byte = 0;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    for (const int fd : listeners_) ::close(fd);
    ::close(wake_read_);
    ::close(wake_write_);
    // Queued requests close their connections (with an empty 500) as the queue goes.
  }

  std::uint16_t port() const override { return port_; }

  std::expected<std::optional<LoopbackRequest>, std::string> next_request(
      Clock& clock, std::chrono::milliseconds limit) override {
    return queue_.next(clock, limit);
  }

 private:
  std::vector<int> listeners_;
  std::uint16_t port_;
  int wake_read_;
  int wake_write_;
  std::atomic<bool> stopping_{false};
  LoopbackRequestQueue queue_;
  std::thread thread_;
};

/// A listening socket on `address`, or the error number of the step that failed.
std::expected<int, int> listen_on(const sockaddr* address, socklen_t length) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno);
  // As other loopback servers do, so a port left in TIME_WAIT by the last run binds again; on
  // these systems it never lets two sockets listen on one port.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (address->sa_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  if (::bind(fd, address, length) != 0 || ::listen(fd, 16) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

/// Listening sockets on 127.0.0.1:`port` and, where the system has it, on [::1] at the same
/// port, and the port; or the error number of the refusal.
struct Listeners {
  std::vector<int> fds;
  std::uint16_t port = 0;
};
std::expected<Listeners, int> listen_on_loopback(std::uint16_t port) {
  sockaddr_in ipv4{};
  ipv4.sin_family = AF_INET;
  ipv4.sin_port = htons(port);
  ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto first = listen_on(reinterpret_cast<const sockaddr*>(&ipv4), sizeof ipv4);
  if (!first) return std::unexpected(first.error());
  socklen_t length = sizeof ipv4;
  ::getsockname(*first, reinterpret_cast<sockaddr*>(&ipv4), &length);
  Listeners listeners{{*first}, ntohs(ipv4.sin_port)};

  // "localhost" in the redirect URI may lead the browser to ::1: the same port there belongs
  // to this server too, or to nobody. Taken by someone else, the port is refused as a whole; a
  // system without IPv6 (or without ::1) is served on 127.0.0.1 alone.
  sockaddr_in6 ipv6{};
  ipv6.sin6_family = AF_INET6;
  ipv6.sin6_port = ipv4.sin_port;
  ipv6.sin6_addr = in6addr_loopback;
  auto second = listen_on(reinterpret_cast<const sockaddr*>(&ipv6), sizeof ipv6);
  if (second) {
    listeners.fds.push_back(*second);
  } else if (second.error() == EADDRINUSE || second.error() == EACCES) {
    ::close(*first);
    return std::unexpected(second.error());
  }
  return listeners;
}

}  // namespace

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::listen(
    std::uint16_t port, std::chrono::milliseconds head_deadline) {
  // A free port of 127.0.0.1 may be taken on ::1; then another free port is picked.
  constexpr int kAttempts = 8;
  auto listeners = listen_on_loopback(port);
  for (int attempt = 1;
       !listeners && port == 0 && listeners.error() == EADDRINUSE && attempt < kAttempts;
       ++attempt) {
    listeners = listen_on_loopback(port);
  }
  if (!listeners) return std::unexpected(os_text(listeners.error()));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    for (const int fd : listeners->fds) ::close(fd);
    return std::unexpected(os_text(error));
  }
  return std::make_unique<PosixLoopbackServer>(std::move(listeners->fds), listeners->port, wake[0],
                                               wake[1], head_deadline);
}

}  // namespace velmora
