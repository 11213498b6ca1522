/*
 * Passes requests between threads under one mutex: push and fail change the state and wake
 * waiters, and next sleeps until there is a request, a failure or the limit has passed.
 */
#include "platform/net/loopback/loopback_request_queue.hpp"

#include "platform/base/clock.hpp"

namespace velmora {

void LoopbackRequestQueue::push(LoopbackRequest request) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(request));
  ready_.notify_all();
}

void LoopbackRequestQueue::fail(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
  ready_.notify_all();
}

std::expected<std::optional<LoopbackRequest>, std::string> LoopbackRequestQueue::next(
    Clock& clock, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return !queue_.empty() || !failure_.empty(); };
  // The wait releases the mutex, which lets push and fail in meanwhile.
  clock.wait_for_event([&](std::chrono::milliseconds d) { return ready_.wait_for(lock, d, ready); },
                       limit);
  if (!queue_.empty()) {
    LoopbackRequest request = std::move(queue_.front());
    queue_.pop_front();
    return request;
  }
  // Copied rather than moved, so later calls report the failure too.
  if (!failure_.empty()) return std::unexpected(failure_);
  return std::nullopt;
}

}  // namespace velmora
