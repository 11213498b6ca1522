/*
 * Runs one thread's poll loop over the wake channel, the listeners and the connections still
 * sending their heads. A round waits, checks for a stop, accepts at most one connection per ready
 * listener, then reads once from each connection found ready. An accepted socket stays in reading_
 * until its head is complete, when it goes to the queue as a request, or until it is closed. When
 * accepting runs out of resources, the listeners are left out of the wait for a growing rest,
 * while reading goes on.
 */
#include "platform/net/loopback/loopback_serve_loop.hpp"

#include <algorithm>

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
};

class ServeLoop {
 public:
  ServeLoop(LoopbackSockets& sockets, SocketHandle wake, const std::vector<SocketHandle>& listeners,
            const std::atomic<bool>& stopping, LoopbackRequestQueue& queue)
      : sockets_(sockets), wake_(wake), listeners_(listeners), stopping_(stopping), queue_(queue) {}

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
      // Index 0 is the wake channel, then come the listeners, then the connections: with two
      // listeners reading_[0] is at ready[3], or at ready[1] while resting.
      const std::size_t first_connection = handles.size();
      // Only the connections polled now have an entry; one accepted below waits for the next
      // round.
      const std::size_t polled = reading_.size();
      for (const Reading& r : reading_) handles.push_back(r.socket);
      std::vector<char> ready(handles.size(), 0);
      if (auto waited = sockets_.wait(handles, ready, wait_limit(resting)); !waited) {
        queue_.fail(waited.error());
        return;
      }
      if (ready[0] != 0) {
        // Drained first, or the leftover bytes would make later waits return at once.
        sockets_.drain(wake_);
        if (stopping_.load()) return;
      }
      for (std::size_t i = 1; i < first_connection; ++i) {
        if (ready[i] != 0 && !accept_on(handles[i])) return;
      }
      std::vector<Reading> still;
      for (std::size_t i = 0; i < reading_.size(); ++i) {
        // The bound is tested first because ready has no entry for a connection accepted in this
        // round.
        if (i >= polled || ready[first_connection + i] == 0 || read_some(reading_[i])) {
          still.push_back(std::move(reading_[i]));
        }
      }
      reading_ = std::move(still);
    }
  }

 private:
  milliseconds wait_limit(bool resting) const {
    if (!resting) return milliseconds(-1);
    const auto left = rest_until_ - std::chrono::steady_clock::now();
    // At least 1 ms, since the rest may have run out after run looked at the clock, and a negative
    // limit would wait forever.
    return std::max(milliseconds(1), std::chrono::ceil<milliseconds>(left));
  }

  /// False when the listener broke and the loop must end.
  bool accept_on(SocketHandle listener) {
    AcceptOutcome outcome = sockets_.accept(listener);
    switch (outcome.kind) {
      case AcceptOutcome::Kind::Accepted:
        rest_ = milliseconds(0);
        reading_.push_back({outcome.socket, {}});
        return true;
      case AcceptOutcome::Kind::Retry:
        return true;
      case AcceptOutcome::Kind::Exhausted:
        // Starting from 0, repeated failures give 50, 100, 200, 400, 800 and then 1000 ms; a
        // successful accept starts over.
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
  std::vector<Reading> reading_;
  milliseconds rest_{0};
  Instant rest_until_{};
};

}  // namespace

void serve_loopback(LoopbackSockets& sockets, SocketHandle wake,
                    const std::vector<SocketHandle>& listeners, const std::atomic<bool>& stopping,
                    LoopbackRequestQueue& queue) {
  ServeLoop(sockets, wake, listeners, stopping, queue).run();
}

}  // namespace velmora
