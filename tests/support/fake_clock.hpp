#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/base/clock.hpp"

namespace velmora {

/// A clock that stands still until someone sleeps: each sleep advances it by the duration.
class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  std::int64_t wall_ms() override {
    return 1'700'000'000'000 +
           std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count();
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    now_ += duration;
    slept_ += duration;
  }
  /// Gives `wait` only the real grace period (none unless set), then advances by `limit` as a
  /// sleep does when no event came.
  bool wait_for_event(const std::function<bool(std::chrono::milliseconds)>& wait,
                      std::chrono::milliseconds limit) override {
    if (wait(event_grace_)) return true;
    sleep_for(limit);
    return false;
  }
  /// Real time an event wait allows before fake time moves on: for tests whose events come
  /// from another thread.
  void set_event_grace(std::chrono::milliseconds grace) { event_grace_ = grace; }
  void advance(std::chrono::milliseconds duration) { now_ += duration; }
  /// Total time spent in `sleep_for`.
  std::chrono::milliseconds slept() const { return slept_; }

 private:
  std::chrono::steady_clock::time_point now_{};
  std::chrono::milliseconds slept_{0};
  std::chrono::milliseconds event_grace_{0};
};

}  // namespace velmora
