#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/command_error.hpp"
#include "platform/loopback_server.hpp"
#include "platform/status_phrase.hpp"

namespace velmora {

struct LoopbackRequest::Connection {
  int fd = -1;
  std::string method;
  std::string target;
  bool answered = false;

  ~Connection() {
    if (fd < 0) return;
    // A request dropped without an answer still gets a reply, so the peer is not left with a bare
    // close.
    if (!answered) send_response(500, "", "");
    ::close(fd);
  }

  void send_response(int status, std::string_view content_type, std::string_view body) {
    // Set before sending, so a failed or partial write is not followed by a second response from
    // the destructor.
    answered = true;
    std::string head = "HTTP/1.1 " + status_with_reason(status) + "\r\n";
    if (!content_type.empty()) head += "Content-Type: " + std::string(content_type) + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string whole = head + std::string(body);
    std::size_t sent = 0;
    while (sent < whole.size()) {
      // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has
      // gone away into an error return instead of a SIGPIPE that would end the process.
      const ssize_t n = ::send(fd, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  }
};

LoopbackRequest::LoopbackRequest(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
// The moves and the destructor are defaulted here, where Connection is a complete type, as
// unique_ptr needs to delete it.
LoopbackRequest::LoopbackRequest(LoopbackRequest&&) noexcept = default;
LoopbackRequest& LoopbackRequest::operator=(LoopbackRequest&&) noexcept = default;
LoopbackRequest::~LoopbackRequest() = default;

// Neither accessor may be called on a moved-from request, whose connection_ is null.
const std::string& LoopbackRequest::method() const { return connection_->method; }
const std::string& LoopbackRequest::target() const { return connection_->target; }

void LoopbackRequest::respond(int status, std::string_view content_type, std::string_view body) {
  // A moved-from request and a second answer are both ignored.
  if (!connection_ || connection_->answered) return;
  connection_->send_response(status, content_type, body);
}

namespace {

/// A request head larger than this is not a browser's callback: the connection is dropped.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;

/// A connection whose request head is still arriving.
struct Reading {
  // Plain descriptor with no destructor: whoever drops a Reading must first have closed it or
  // passed it on.
  int fd;
  std::string buffer;
};

class PosixLoopbackServer final : public LoopbackServer {
 public:
  PosixLoopbackServer(int listen_fd, std::uint16_t port, int wake_read, int wake_write)
      : listen_fd_(listen_fd), port_(port), wake_read_(wake_read), wake_write_(wake_write) {
    // Started in the body, not the initialiser list, because serve() uses the mutex, condition
    // variable and queue declared after thread_.
    thread_ = std::thread([this] { serve(); });
  }

  ~PosixLoopbackServer() override {
    const char byte = 0;
    // The byte's value is irrelevant: serve() stops as soon as the pipe is readable. The join must
    // come before the closes, since the thread polls these descriptors until it ends.
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_read_);
    ::close(wake_write_);
    // Queued requests close their connections (with an empty 500) as the queue goes.
  }

  std::uint16_t port() const override { return port_; }

  // Yields a request, the failure text, or an empty optional when the limit passes with neither.
  std::expected<std::optional<LoopbackRequest>, std::string> next_request(
      Clock& clock, std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !queue_.empty() || !failure_.empty(); };
    clock.wait_for_event(
        [&](std::chrono::milliseconds d) { return ready_.wait_for(lock, d, ready); }, limit);
    // Checked before the failure, so requests queued before the thread stopped are still
    // delivered. The failure text is kept, and later calls return it again.
    if (!queue_.empty()) {
      LoopbackRequest request = std::move(queue_.front());
      queue_.pop_front();
      return request;
    }
    if (!failure_.empty()) return std::unexpected(failure_);
    return std::nullopt;
  }

 private:
  void serve() {
    std::vector<Reading> reading;
    for (;;) {
      std::vector<pollfd> fds;
      // The order fixes the indexes used below: 0 is the wake pipe, 1 the listening socket, and
      // connection i sits at i + 2.
      fds.push_back({wake_read_, POLLIN, 0});
      fds.push_back({listen_fd_, POLLIN, 0});
      for (const Reading& r : reading) fds.push_back({r.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        fail(CommandError::io(errno).text());
        break;
      }
      if (fds[0].revents != 0) break;
      // Only the connections that were polled have an entry in `fds`; one accepted now waits
      // for the next round.
      const std::size_t polled = reading.size();
      if (fds[1].revents != 0 && !accept_one(reading)) break;
      std::vector<Reading> still;
      for (std::size_t i = 0; i < reading.size(); ++i) {
        // With two connections polled, fds has four entries; a third accepted this round has i =
        // 2, and the first test keeps fds[4] from being read.
        if (i >= polled || fds[i + 2].revents == 0) {
          still.push_back(std::move(reading[i]));
        } else if (read_some(reading[i])) {
          still.push_back(std::move(reading[i]));
        }
      }
      reading = std::move(still);
    }
    // Connections whose head never completed are closed without an answer.
    for (const Reading& r : reading) ::close(r.fd);
  }

  bool accept_one(std::vector<Reading>& reading) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      reading.push_back({fd, {}});
      return true;
    }
    // These errors leave the listening socket usable, so the loop carries on; any other ends
    // serving and is reported through next_request().
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EMFILE ||
        errno == ENFILE) {
      return true;
    }
    fail(CommandError::io(errno).text());
    return false;
  }

  /// Reads what has arrived; false when the connection is finished with (queued or dropped).
  bool read_some(Reading& r) {
    char chunk[4096];
    // Takes at most one chunk per round, so a busy peer cannot hold up the others; poll() reports
    // any remaining bytes again.
    const ssize_t n = ::recv(r.fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
      ::close(r.fd);
      return false;
    }
    r.buffer.append(chunk, static_cast<std::size_t>(n));
    // Searches the whole buffer because the blank line may be split between two reads.
    const std::size_t end = r.buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
      // The cap applies only while the head is incomplete: 16384 bytes without a blank line are
      // kept, and a next chunk of 4096 that completes the head is still accepted.
      if (r.buffer.size() <= kMaxHeadBytes) return true;
      ::close(r.fd);
      return false;
    }
    queue_request(r);
    return false;
  }

  void queue_request(Reading& r) {
    auto connection = std::make_unique<LoopbackRequest::Connection>();
    // The Connection owns the descriptor from here, so the caller drops its Reading without
    // closing it.
    connection->fd = r.fd;
    const std::string_view line = std::string_view(r.buffer).substr(0, r.buffer.find("\r\n"));
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
      // A line without two spaces is still queued, whole as the method and with an empty target.
      connection->method = std::string(line);
    } else {
      connection->method = std::string(line.substr(0, first));
      // For "GET /cb?x=1 HTTP/1.1", first is 3 and second is 11, so the target is the 7 characters
      // from index 4.
      connection->target = std::string(line.substr(first + 1, second - first - 1));
    }
    // The response is written in blocking mode by the owner's thread.
    const int flags = ::fcntl(r.fd, F_GETFL);
    // Left non-blocking, a full send buffer would make send() fail with EAGAIN and cut the
    // response short.
    if (flags >= 0) ::fcntl(r.fd, F_SETFL, flags & ~O_NONBLOCK);
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(connection));
    ready_.notify_all();
  }

  void fail(std::string text) {
    std::lock_guard lock(mutex_);
    // The text must not be empty, since next_request() recognises a failure by that alone.
    failure_ = std::move(text);
    ready_.notify_all();
  }

  int listen_fd_;
  std::uint16_t port_;
  int wake_read_;
  int wake_write_;
  std::thread thread_;
  // Guards queue_ and failure_, which the serving thread and the owner share.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<LoopbackRequest> queue_;
  std::string failure_;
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
    // Saved first because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(CommandError::io(error).text());
  }
  // With port 0 the system picks a free port at bind; reading the address back lets port() report
  // the real one.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(CommandError::io(error).text());
  }
  // The server takes over all three descriptors and closes them in its destructor.
  return std::make_unique<PosixLoopbackServer>(fd, ntohs(address.sin_port), wake[0], wake[1]);
}

}  // namespace velmora
