#pragma once

// The requests handed from the loopback server's thread to its owner.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/loopback/loopback_server.hpp"

namespace velmora {

/// Complete requests handed from a loopback server's thread to its owner, or the failure that
/// stopped the server.
class LoopbackRequestQueue {
 public:
  void push(LoopbackRequest request);
  void fail(std::string text);
  /// The next request, waiting at most `limit` through `clock`; nothing when none came in
  /// time; the failure once the queue is empty and the server has failed.
  std::expected<std::optional<LoopbackRequest>, std::string> next(Clock& clock,
                                                                  std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<LoopbackRequest> queue_;
  std::string failure_;
};

}  // namespace velmora
