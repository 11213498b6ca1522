#pragma once

// The loopback HTTP server that receives an OAuth callback.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class Clock;

/// How long a connection to the loopback server may take to send its request head before it is
/// closed.
inline constexpr std::chrono::milliseconds kLoopbackHeadDeadline{5000};

/// One request the loopback server has read completely. Its connection stays open until the
/// request is answered; a request dropped unanswered gets an empty 500 response.
class LoopbackRequest {
 public:
  struct Connection;
  explicit LoopbackRequest(std::unique_ptr<Connection> connection);
  LoopbackRequest(LoopbackRequest&&) noexcept;
  LoopbackRequest& operator=(LoopbackRequest&&) noexcept;
  ~LoopbackRequest();

  /// The request method, as sent.
  const std::string& method() const;
  /// The request target, as sent (normally an absolute path with its query).
  const std::string& target() const;
  /// Sends the response and closes the connection. A failure to send is ignored: the browser
  /// may have gone. Answering twice does nothing.
  void respond(int status, std::string_view content_type, std::string_view body);

 private:
  std::unique_ptr<Connection> connection_;
};

/// A minimal HTTP/1.1 server on one port of 127.0.0.1 and, where the system has IPv6, the same
/// port of ::1 (never any other interface). A background thread accepts connections and reads
/// request heads; complete requests wait in a queue for the owner's thread. Destroying the
/// server stops the thread and closes every connection.
class LoopbackServer {
 public:
  /// Listens on 127.0.0.1:`port` and on [::1] at the port bound there. Fails with the
  /// operating system's error text when 127.0.0.1 cannot be bound, or when the port of ::1 is
  /// held by another socket; a system without ::1 is served on 127.0.0.1 alone. A connection
  /// whose request head has not arrived within `head_deadline` is closed.
  static std::expected<std::unique_ptr<LoopbackServer>, std::string> listen(
      std::uint16_t port, std::chrono::milliseconds head_deadline = kLoopbackHeadDeadline);

  virtual ~LoopbackServer() = default;
  /// The port the server is bound to.
  virtual std::uint16_t port() const = 0;
  /// The next complete request, waiting at most `limit` through `clock`; nothing when none came
  /// in time. A failure of the server (it can no longer accept) is its error text.
  virtual std::expected<std::optional<LoopbackRequest>, std::string> next_request(
      Clock& clock, std::chrono::milliseconds limit) = 0;
};

}  // namespace velmora
