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
#include "platform/net/loopback/loopback_connection.hpp"
#include "platform/net/loopback/loopback_http.hpp"
#include "platform/net/loopback/loopback_request_queue.hpp"
#include "platform/net/loopback/loopback_server.hpp"

namespace velmora {
namespace {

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

/// A connection whose request head is still arriving.
struct Reading {
  int fd;
  std::string buffer;
};

class PosixLoopbackServer final : public LoopbackServer {
 public:
  PosixLoopbackServer(int listen_fd, std::uint16_t port, int wake_read, int wake_write)
      : listen_fd_(listen_fd), port_(port), wake_read_(wake_read), wake_write_(wake_write) {
    thread_ = std::thread([this] { serve(); });
  }

  ~PosixLoopbackServer() override {
    const char byte = 0;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(listen_fd_);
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
  void serve() {
    std::vector<Reading> reading;
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({wake_read_, POLLIN, 0});
      fds.push_back({listen_fd_, POLLIN, 0});
      for (const Reading& r : reading) fds.push_back({r.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        queue_.fail(CommandError::io(errno).text());
        break;
      }
      if (fds[0].revents != 0) break;
      // Only the connections that were polled have an entry in `fds`; one accepted now waits
      // for the next round.
      const std::size_t polled = reading.size();
      if (fds[1].revents != 0 && !accept_one(reading)) break;
      std::vector<Reading> still;
      for (std::size_t i = 0; i < reading.size(); ++i) {
        if (i >= polled || fds[i + 2].revents == 0) {
          still.push_back(std::move(reading[i]));
        } else if (read_some(reading[i])) {
          still.push_back(std::move(reading[i]));
        }
      }
      reading = std::move(still);
    }
    for (const Reading& r : reading) ::close(r.fd);
  }

  bool accept_one(std::vector<Reading>& reading) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      reading.push_back({fd, {}});
      return true;
    }
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EMFILE ||
        errno == ENFILE) {
      return true;
    }
    queue_.fail(CommandError::io(errno).text());
    return false;
  }

  /// Reads what has arrived; false when the connection is finished with (queued or dropped).
  bool read_some(Reading& r) {
    char chunk[4096];
    const ssize_t n = ::recv(r.fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
      ::close(r.fd);
      return false;
    }
    r.buffer.append(chunk, static_cast<std::size_t>(n));
    const HeadProgress progress = head_progress(r.buffer);
    if (progress == HeadProgress::Incomplete) return true;
    if (progress == HeadProgress::Complete) {
      queue_request(r);
    } else {
      ::close(r.fd);
    }
    return false;
  }

  void queue_request(Reading& r) {
    // The response is written in blocking mode by the owner's thread.
    const int flags = ::fcntl(r.fd, F_GETFL);
    if (flags >= 0) ::fcntl(r.fd, F_SETFL, flags & ~O_NONBLOCK);
    auto connection = std::make_unique<PosixConnection>(r.fd);
    auto [method, target] = parse_request_line(r.buffer);
    connection->method = std::move(method);
    connection->target = std::move(target);
    queue_.push(LoopbackRequest(std::move(connection)));
  }

  int listen_fd_;
  std::uint16_t port_;
  int wake_read_;
  int wake_write_;
  LoopbackRequestQueue queue_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::listen(
    std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(CommandError::io(errno).text());
  // As other loopback servers do, so a port left in TIME_WAIT by the last run binds again; on
  // these systems it never lets two sockets listen on one port.
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(CommandError::io(error).text());
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(CommandError::io(error).text());
  }
  return std::make_unique<PosixLoopbackServer>(fd, ntohs(address.sin_port), wake[0], wake[1]);
}

}  // namespace velmora
