// Winsock first: <windows.h> would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/base/command_error.hpp"
#include "platform/net/loopback/loopback_connection.hpp"
#include "platform/net/loopback/loopback_http.hpp"
#include "platform/net/loopback/loopback_request_queue.hpp"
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

/// A new socket of `type`, not inherited by children.
UniqueSocket open_socket(int type, int protocol) {
  UniqueSocket s(::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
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

/// A connection whose request head is still arriving.
struct Reading {
  UniqueSocket socket;
  std::string buffer;
};

/// The server thread waits on the listening socket, the connections being read and a wake
/// socket: a datagram socket on 127.0.0.1 that the owner sends one byte to when it goes away.
class WindowsLoopbackServer final : public LoopbackServer {
 public:
  WindowsLoopbackServer(std::shared_ptr<WinsockUse> winsock, UniqueSocket listener,
                        std::uint16_t port, UniqueSocket wake)
      : winsock_(std::move(winsock)),
        listener_(std::move(listener)),
        port_(port),
        wake_(std::move(wake)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~WindowsLoopbackServer() override {
    const sockaddr_in self = bound_address(wake_.get());
    const char byte = 0;
    ::sendto(wake_.get(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
    thread_.join();
    // Queued requests close their connections (with an empty 500) as the queue goes.
  }

  std::uint16_t port() const override { return port_; }

  std::expected<std::optional<LoopbackRequest>, std::string> next_request(
      Clock& clock, std::chrono::milliseconds limit) override {
    return queue_.next(clock, limit);
  }

 private:
  void serve() {
    std::vector<Reading> reading;
    for (;;) {
      std::vector<WSAPOLLFD> fds;
      fds.push_back({wake_.get(), POLLRDNORM, 0});
      fds.push_back({listener_.get(), POLLRDNORM, 0});
      for (const Reading& r : reading) fds.push_back({r.socket.get(), POLLRDNORM, 0});
      if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1) == SOCKET_ERROR) {
        queue_.fail(socket_error_text());
        return;
      }
      if (fds[0].revents != 0) return;
      // Only the connections that were polled have an entry in `fds`; one accepted now waits
      // for the next round.
      const std::size_t polled = reading.size();
      if (fds[1].revents != 0 && !accept_one(reading)) return;
      std::vector<Reading> still;
      for (std::size_t i = 0; i < reading.size(); ++i) {
        if (i >= polled || fds[i + 2].revents == 0 || read_some(reading[i])) {
          still.push_back(std::move(reading[i]));
        }
      }
      reading = std::move(still);
    }
  }

  bool accept_one(std::vector<Reading>& reading) {
    UniqueSocket accepted(::accept(listener_.get(), nullptr, nullptr));
    if (accepted) {
      keep_private(accepted.get());
      set_blocking(accepted.get(), false);
      reading.push_back({std::move(accepted), {}});
      return true;
    }
    const int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAEINTR ||
        error == WSAEMFILE || error == WSAENOBUFS) {
      return true;
    }
    queue_.fail(CommandError::io(error).text());
    return false;
  }

  /// Reads what has arrived; false when the connection is finished with (queued or dropped).
  bool read_some(Reading& r) {
    char chunk[4096];
    const int n = ::recv(r.socket.get(), chunk, sizeof chunk, 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) return true;
    if (n <= 0) return false;
    r.buffer.append(chunk, static_cast<std::size_t>(n));
    const HeadProgress progress = head_progress(r.buffer);
    if (progress == HeadProgress::Incomplete) return true;
    // A complete head is queued; a head too large is dropped with its socket.
    if (progress == HeadProgress::Complete) queue_request(r);
    return false;
  }

  void queue_request(Reading& r) {
    // The response is written with blocking calls by the owner's thread.
    set_blocking(r.socket.get(), true);
    auto connection = std::make_unique<WindowsConnection>(winsock_, std::move(r.socket));
    auto [method, target] = parse_request_line(r.buffer);
    connection->method = std::move(method);
    connection->target = std::move(target);
    queue_.push(LoopbackRequest(std::move(connection)));
  }

  std::shared_ptr<WinsockUse> winsock_;
  UniqueSocket listener_;
  std::uint16_t port_;
  UniqueSocket wake_;
  LoopbackRequestQueue queue_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::listen(
    std::uint16_t port) {
  auto winsock = std::make_shared<WinsockUse>();
  if (winsock->error() != 0) return std::unexpected(CommandError::io(winsock->error()).text());
  UniqueSocket listener = open_socket(SOCK_STREAM, IPPROTO_TCP);
  if (!listener) return std::unexpected(socket_error_text());
  // No other socket may take the port over while this one listens (Windows lets a socket with
  // SO_REUSEADDR bind to a port in use, so that option is never set here).
  const BOOL exclusive = TRUE;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  const sockaddr_in address = loopback_address(port);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return std::unexpected(socket_error_text());
  }
  set_blocking(listener.get(), false);
  UniqueSocket wake = open_socket(SOCK_DGRAM, IPPROTO_UDP);
  const sockaddr_in wake_address = loopback_address(0);
  if (!wake || ::bind(wake.get(), reinterpret_cast<const sockaddr*>(&wake_address),
                      sizeof wake_address) != 0) {
    return std::unexpected(socket_error_text());
  }
  const std::uint16_t bound_port = ::ntohs(bound_address(listener.get()).sin_port);
  return std::make_unique<WindowsLoopbackServer>(std::move(winsock), std::move(listener),
                                                 bound_port, std::move(wake));
}

}  // namespace velmora
