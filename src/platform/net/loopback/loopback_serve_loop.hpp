#pragma once

// The loopback server's serving loop, shared by both systems' backends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/loopback/loopback_connection.hpp"
#include "platform/net/loopback/loopback_request_queue.hpp"

namespace velmora {

/// A socket as the serving loop sees it: a descriptor on POSIX, a SOCKET on Windows.
using SocketHandle = std::uintptr_t;

/// What accepting one connection gave.
struct AcceptOutcome {
  enum class Kind {
    Accepted,   ///< `socket` is the new connection, non-blocking
    Retry,      ///< nothing to accept after all (the peer gave up, a signal came)
    Exhausted,  ///< out of descriptors or buffers for now: worth trying again later
    Failed,     ///< the listener is broken: `error` says why
  };
  Kind kind = Kind::Retry;
  SocketHandle socket = 0;
  std::string error;
};

/// What reading from a connection gave.
enum class ReceiveOutcome { Data, WouldBlock, Closed };

/// The socket calls of one system that the serving loop is written against.
class LoopbackSockets {
 public:
  virtual ~LoopbackSockets() = default;
  /// Waits at most `timeout` (forever when negative) until one of `handles` can be read and
  /// marks `ready` (as long as `handles`) accordingly; an interrupted wait marks nothing. The
  /// system's error text when waiting fails.
  virtual std::expected<void, std::string> wait(const std::vector<SocketHandle>& handles,
                                                std::vector<char>& ready,
                                                std::chrono::milliseconds timeout) = 0;
  virtual AcceptOutcome accept(SocketHandle listener) = 0;
  /// Appends what has arrived on `connection` to `buffer`.
  virtual ReceiveOutcome receive(SocketHandle connection, std::string& buffer) = 0;
  /// Empties the wake channel.
  virtual void drain(SocketHandle wake) = 0;
  /// Closes a connection that is not handed over.
  virtual void close(SocketHandle connection) = 0;
  /// Hands a connection whose request head has arrived to a request, in blocking mode.
  virtual std::unique_ptr<LoopbackRequest::Connection> take(SocketHandle connection) = 0;
};

/// How many connections the server reads request heads from at once: a new one beyond them
/// closes the one that has waited longest, so idle connections cannot keep a browser out.
inline constexpr std::size_t kMaxLoopbackReading = 32;

/// The loop of a loopback server's thread: accepts connections on `listeners`, reads their
/// request heads and queues each complete one on `queue`; a head too large, a connection
/// closed early and one whose head is not complete within `head_deadline` are dropped,
/// and at most `kMaxLoopbackReading` are read at once (the oldest makes room for a new one). It
/// ends when the wake channel is signalled while `stopping` is set (anything else arriving there is
/// drained and ignored), or when a listener breaks (the failure is put on the queue). After a
/// connection could not be accepted for want of resources, the listeners rest for a while (50 ms,
/// doubling up to a second) instead of being asked again at once.
void serve_loopback(LoopbackSockets& sockets, SocketHandle wake,
                    const std::vector<SocketHandle>& listeners, const std::atomic<bool>& stopping,
                    LoopbackRequestQueue& queue, std::chrono::milliseconds head_deadline);

}  // namespace velmora
