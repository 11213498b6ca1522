// Winsock first: <windows.h> would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/command_error.hpp"
#include "platform/net/loopback/loopback_serve_loop.hpp"
#include "platform/net/loopback/loopback_server.hpp"

namespace velmora {
namespace {

std::string socket_error_text() { return CommandError::io(::WSAGetLastError()).text(); }

/// Keeps a socket from being inherited by programs this process starts.
void keep_private(SOCKET s) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

/// Switches a socket between blocking and non-blocking calls.
void set_blocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  ::ioctlsocket(s, FIONBIO, &non_blocking);
}

/// Winsock started for as long as the owner lives (the system counts the starts).
class WinsockUse {
 public:
  WinsockUse() {
    WSADATA data{};
    error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUse() {
    if (error_ == 0) ::WSACleanup();
  }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
  /// The error of the start; 0 when Winsock is usable.
  int error() const { return error_; }

 private:
  int error_ = 0;
};

/// A socket closed by its owner.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(SOCKET s) : socket_(s) {}
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.socket_) {
    other.socket_ = INVALID_SOCKET;
  }
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
      reset();
      socket_ = other.socket_;
      other.socket_ = INVALID_SOCKET;
    }
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  ~UniqueSocket() { reset(); }

  SOCKET get() const { return socket_; }
  explicit operator bool() const { return socket_ != INVALID_SOCKET; }
  SOCKET release() {
    const SOCKET s = socket_;
    socket_ = INVALID_SOCKET;
    return s;
  }
  void reset() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

/// A new socket of `family` and `type`, not inherited by children.
UniqueSocket open_socket(int family, int type, int protocol) {
  UniqueSocket s(::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (s) keep_private(s.get());
  return s;
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

/// The address a socket is bound to.
sockaddr_in bound_address(SOCKET s) {
  sockaddr_in address{};
  int length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

SOCKET socket_of(SocketHandle handle) { return static_cast<SOCKET>(handle); }

class WindowsConnection final : public LoopbackRequest::Connection {
 public:
  WindowsConnection(std::shared_ptr<WinsockUse> winsock, UniqueSocket socket)
      : winsock_(std::move(winsock)), socket_(std::move(socket)) {}

  void send_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
      const int n = ::send(socket_.get(), bytes.data(), chunk, 0);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(socket_.get(), SD_SEND);
  }

 private:
  /// Winsock, kept started while the connection is open (it may outlive the server).
  std::shared_ptr<WinsockUse> winsock_;
  UniqueSocket socket_;
};

class WindowsSockets final : public LoopbackSockets {
 public:
  explicit WindowsSockets(std::shared_ptr<WinsockUse> winsock) : winsock_(std::move(winsock)) {}

  std::expected<void, std::string> wait(const std::vector<SocketHandle>& handles,
                                        std::vector<char>& ready,
                                        std::chrono::milliseconds timeout) override {
    std::vector<WSAPOLLFD> fds;
    for (const SocketHandle handle : handles) fds.push_back({socket_of(handle), POLLRDNORM, 0});
    const INT limit = timeout.count() < 0 ? -1 : static_cast<INT>(timeout.count());
    if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), limit) == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEINTR) return {};
      return std::unexpected(socket_error_text());
    }
    for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents != 0 ? 1 : 0;
    return {};
  }

  AcceptOutcome accept(SocketHandle listener) override {
    UniqueSocket accepted(::accept(socket_of(listener), nullptr, nullptr));
    if (accepted) {
      keep_private(accepted.get());
      set_blocking(accepted.get(), false);
      return {AcceptOutcome::Kind::Accepted, static_cast<SocketHandle>(accepted.release()), {}};
    }
    const int error = ::WSAGetLastError();
    switch (error) {
      case WSAEWOULDBLOCK:
      case WSAECONNRESET:
      case WSAEINTR:
        return {};
      case WSAEMFILE:
      case WSAENOBUFS:
        return {AcceptOutcome::Kind::Exhausted, 0, {}};
      default:
        return {AcceptOutcome::Kind::Failed, 0, CommandError::io(error).text()};
    }
  }

  ReceiveOutcome receive(SocketHandle connection, std::string& buffer) override {
    char chunk[4096];
    const int n = ::recv(socket_of(connection), chunk, sizeof chunk, 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
      return ReceiveOutcome::WouldBlock;
    }
    if (n <= 0) return ReceiveOutcome::Closed;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return ReceiveOutcome::Data;
  }

  void drain(SocketHandle wake) override {
    char bytes[64];
    while (::recv(socket_of(wake), bytes, sizeof bytes, 0) > 0) {
    }
  }

  void close(SocketHandle connection) override { ::closesocket(socket_of(connection)); }

  std::unique_ptr<LoopbackRequest::Connection> take(SocketHandle connection) override {
    // The response is written with blocking calls by the owner's thread.
    set_blocking(socket_of(connection), true);
    return std::make_unique<WindowsConnection>(winsock_, UniqueSocket(socket_of(connection)));
  }

 private:
  std::shared_ptr<WinsockUse> winsock_;
};

/// The server thread waits on the listening sockets, the connections being read and a wake
/// socket: a datagram socket on 127.0.0.1 connected to itself, so that the system drops what
/// any other socket sends it; the owner sends it one byte when it goes away.
class WindowsLoopbackServer final : public LoopbackServer {
 public:
  WindowsLoopbackServer(std::shared_ptr<WinsockUse> winsock, std::vector<UniqueSocket> listeners,
                        std::uint16_t port, UniqueSocket wake,
                        std::chrono::milliseconds head_deadline)
      : winsock_(std::move(winsock)),
        listeners_(std::move(listeners)),
        port_(port),
        wake_(std::move(wake)) {
    std::vector<SocketHandle> handles;
    for (const UniqueSocket& s : listeners_) handles.push_back(static_cast<SocketHandle>(s.get()));
    thread_ = std::thread([this, handles, head_deadline] {
      WindowsSockets sockets(winsock_);
      serve_loopback(sockets, static_cast<SocketHandle>(wake_.get()), handles, stopping_, queue_,
                     head_deadline);
    });
  }

  ~WindowsLoopbackServer() override {
    stopping_.store(true);
    const char byte = 0;
    ::send(wake_.get(), &byte, 1, 0);
    thread_.join();
    // Queued requests close their connections (with an empty 500) as the queue goes.
  }

  std::uint16_t port() const override { return port_; }

  std::expected<std::optional<LoopbackRequest>, std::string> next_request(
      Clock& clock, std::chrono::milliseconds limit) override {
    return queue_.next(clock, limit);
  }

 private:
  std::shared_ptr<WinsockUse> winsock_;
  std::vector<UniqueSocket> listeners_;
  std::uint16_t port_;
  UniqueSocket wake_;
  std::atomic<bool> stopping_{false};
  LoopbackRequestQueue queue_;
  std::thread thread_;
};

/// A non-blocking listening socket on `address` that no other socket can share the port of,
/// or the Winsock error of the step that failed.
std::expected<UniqueSocket, int> listen_on(const sockaddr* address, int length) {
  UniqueSocket listener = open_socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (!listener) return std::unexpected(::WSAGetLastError());
  // No other socket may take the port over while this one listens (Windows lets a socket with
  // SO_REUSEADDR bind to a port in use, so that option is never set here).
  const BOOL yes = TRUE;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
  if (address->sa_family == AF_INET6) {
    ::setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
  }
  if (::bind(listener.get(), address, length) != 0 || ::listen(listener.get(), 16) != 0) {
    return std::unexpected(::WSAGetLastError());
  }
  set_blocking(listener.get(), false);
  return listener;
}

/// The wake socket: bound to a free port of 127.0.0.1 and connected to that same address.
UniqueSocket open_wake_socket() {
  UniqueSocket wake = open_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const sockaddr_in any_port = loopback_address(0);
  if (!wake ||
      ::bind(wake.get(), reinterpret_cast<const sockaddr*>(&any_port), sizeof any_port) != 0) {
    return {};
  }
  const sockaddr_in self = bound_address(wake.get());
  if (::connect(wake.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) return {};
  set_blocking(wake.get(), false);
  return wake;
}

/// Listening sockets on 127.0.0.1:`port` and, where the system has IPv6, on [::1] at the same
/// port, and the port; or the Winsock error of the refusal.
struct Listeners {
  std::vector<UniqueSocket> sockets;
  std::uint16_t port = 0;
};
std::expected<Listeners, int> listen_on_loopback(std::uint16_t port) {
  const sockaddr_in ipv4 = loopback_address(port);
  auto first = listen_on(reinterpret_cast<const sockaddr*>(&ipv4), sizeof ipv4);
  if (!first) return std::unexpected(first.error());
  Listeners listeners;
  listeners.port = ::ntohs(bound_address(first->get()).sin_port);
  listeners.sockets.push_back(std::move(*first));

  // "localhost" in the redirect URI may lead the browser to ::1: the same port there belongs
  // to this server too, or to nobody. Taken by someone else, the port is refused as a whole; a
  // system without IPv6 is served on 127.0.0.1 alone.
  sockaddr_in6 ipv6{};
  ipv6.sin6_family = AF_INET6;
  ipv6.sin6_port = ::htons(listeners.port);
  ipv6.sin6_addr.s6_addr[15] = 1;  // ::1
  auto second = listen_on(reinterpret_cast<const sockaddr*>(&ipv6), sizeof ipv6);
  if (second) {
    listeners.sockets.push_back(std::move(*second));
  } else if (second.error() == WSAEADDRINUSE || second.error() == WSAEACCES) {
    return std::unexpected(second.error());
  }
  return listeners;
}

}  // namespace

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::listen(
    std::uint16_t port, std::chrono::milliseconds head_deadline) {
  auto winsock = std::make_shared<WinsockUse>();
  if (winsock->error() != 0) return std::unexpected(CommandError::io(winsock->error()).text());
  // A free port of 127.0.0.1 may be taken on ::1; then another free port is picked.
  constexpr int kAttempts = 8;
  auto listeners = listen_on_loopback(port);
  for (int attempt = 1;
       !listeners && port == 0 && listeners.error() == WSAEADDRINUSE && attempt < kAttempts;
       ++attempt) {
    listeners = listen_on_loopback(port);
  }
  if (!listeners) return std::unexpected(CommandError::io(listeners.error()).text());
  UniqueSocket wake = open_wake_socket();
  if (!wake) return std::unexpected(socket_error_text());
  return std::make_unique<WindowsLoopbackServer>(std::move(winsock), std::move(listeners->sockets),
                                                 listeners->port, std::move(wake), head_deadline);
}

}  // namespace velmora
