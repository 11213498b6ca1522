#include "platform/net/loopback/loopback_serve_loop.hpp"

#include <algorithm>
#include <optional>

#include "platform/net/loopback/loopback_http.hpp"

namespace velmora {
namespace {

using std::chrono::milliseconds;
using Instant = std::chrono::steady_clock::time_point;

constexpr milliseconds kFirstRest{50};
constexpr milliseconds kLongestRest{1000};

/// A connection whose request head is still arriving.
struct Reading {
  SocketHandle socket;
  std::string buffer;
  /// When the head must have arrived; the connection is closed then.
  Instant deadline;
};

class ServeLoop {
 public:
  ServeLoop(LoopbackSockets& sockets, SocketHandle wake, const std::vector<SocketHandle>& listeners,
            const std::atomic<bool>& stopping, LoopbackRequestQueue& queue,
            milliseconds head_deadline)
      : sockets_(sockets),
        wake_(wake),
        listeners_(listeners),
        stopping_(stopping),
        queue_(queue),
        head_deadline_(head_deadline) {}

  // Closes the sockets whose heads were still arriving when the loop ended; queued ones have
  // already left reading_.
  ~ServeLoop() {
    for (const Reading& r : reading_) sockets_.close(r.socket);
  }
  ServeLoop(const ServeLoop&) = delete;
  ServeLoop& operator=(const ServeLoop&) = delete;

  void run() {
    for (;;) {
      const bool resting = std::chrono::steady_clock::now() < rest_until_;
      std::vector<SocketHandle> handles{wake_};
      if (!resting) handles.insert(handles.end(), listeners_.begin(), listeners_.end());
      const std::size_t first_connection = handles.size();
      for (const Reading& r : reading_) handles.push_back(r.socket);
      std::vector<char> ready(handles.size(), 0);
      if (auto waited = sockets_.wait(handles, ready, wait_limit()); !waited) {
        queue_.fail(waited.error());
        return;
      }
      if (ready[0] != 0) {
        sockets_.drain(wake_);
        if (stopping_.load()) return;
      }
      // The connections first, while they still match their entries; then the new ones.
      read_ready(ready, first_connection);
      for (std::size_t i = 1; i < first_connection; ++i) {
        if (ready[i] != 0 && !accept_on(handles[i])) return;
      }
    }
  }

 private:
  /// Until the listeners' rest is over or the first head is due, whichever comes first; no
  /// limit when neither is pending.
  milliseconds wait_limit() const {
    const Instant now = std::chrono::steady_clock::now();
    std::optional<Instant> until;
    if (now < rest_until_) until = rest_until_;
    for (const Reading& r : reading_) {
      if (!until || r.deadline < *until) until = r.deadline;
    }
    if (!until) return milliseconds(-1);
    return std::max(milliseconds(1), std::chrono::ceil<milliseconds>(*until - now));
  }

  /// Reads the connections that `ready` marks (the first of them at `first`) and closes those
  /// whose head is overdue.
  void read_ready(const std::vector<char>& ready, std::size_t first) {
    std::vector<Reading> still;
    const Instant now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < reading_.size(); ++i) {
      Reading& r = reading_[i];
      if (ready[first + i] != 0 && !read_some(r)) continue;
      if (now >= r.deadline) {
        sockets_.close(r.socket);
        continue;
      }
      still.push_back(std::move(r));
    }
    reading_ = std::move(still);
  }

  /// Takes a new connection to read its head from, making room first by closing the one that
  /// has waited longest when the server already reads as many as it will.
  void start_reading(SocketHandle socket) {
    if (reading_.size() >= kMaxLoopbackReading) {
      sockets_.close(reading_.front().socket);
      reading_.erase(reading_.begin());
    }
    reading_.push_back({socket, {}, std::chrono::steady_clock::now() + head_deadline_});
  }

  /// False when the listener broke and the loop must end.
  bool accept_on(SocketHandle listener) {
    AcceptOutcome outcome = sockets_.accept(listener);
    switch (outcome.kind) {
      case AcceptOutcome::Kind::Accepted:
        rest_ = milliseconds(0);
        start_reading(outcome.socket);
        return true;
      case AcceptOutcome::Kind::Retry:
        return true;
      case AcceptOutcome::Kind::Exhausted:
        rest_ = std::clamp(rest_ * 2, kFirstRest, kLongestRest);
        rest_until_ = std::chrono::steady_clock::now() + rest_;
        return true;
      case AcceptOutcome::Kind::Failed:
        queue_.fail(std::move(outcome.error));
        return false;
    }
    return false;
  }

  /// Reads what has arrived; false when the connection is finished with (queued or dropped).
  bool read_some(Reading& r) {
    const ReceiveOutcome outcome = sockets_.receive(r.socket, r.buffer);
    if (outcome == ReceiveOutcome::WouldBlock) return true;
    const HeadProgress progress =
        outcome == ReceiveOutcome::Closed ? HeadProgress::Incomplete : head_progress(r.buffer);
    if (outcome == ReceiveOutcome::Data && progress == HeadProgress::Incomplete) return true;
    // Closed before its head was complete, or a head too large for a browser's callback.
    if (progress != HeadProgress::Complete) {
      sockets_.close(r.socket);
      return false;
    }
    // The connection now owns the socket, so the entry is dropped from reading_ without closing
    // it.
    auto connection = sockets_.take(r.socket);
    auto [method, target] = parse_request_line(r.buffer);
    connection->method = std::move(method);
    connection->target = std::move(target);
    queue_.push(LoopbackRequest(std::move(connection)));
    return false;
  }

  LoopbackSockets& sockets_;
  const SocketHandle wake_;
  const std::vector<SocketHandle>& listeners_;
  const std::atomic<bool>& stopping_;
  LoopbackRequestQueue& queue_;
  const milliseconds head_deadline_;
  std::vector<Reading> reading_;
  milliseconds rest_{0};
  Instant rest_until_{};
};

}  // namespace

void serve_loopback(LoopbackSockets& sockets, SocketHandle wake,
                    const std::vector<SocketHandle>& listeners, const std::atomic<bool>& stopping,
                    LoopbackRequestQueue& queue, std::chrono::milliseconds head_deadline) {
  ServeLoop(sockets, wake, listeners, stopping, queue, head_deadline).run();
}

}  // namespace velmora
