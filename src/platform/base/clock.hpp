#pragma once

// The clock seam: monotonic time, wall-clock time and sleeping.

#include <chrono>
#include <cstdint>
#include <functional>

namespace velmora {

/// Time as the program sees it. Every wait of the program goes through `sleep_for`, so tests
/// with a fake clock run the 900-second sign-in deadline in microseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  /// Monotonic time, for deadlines.
  virtual std::chrono::steady_clock::time_point now() = 0;
  /// Wall-clock time in milliseconds since the Unix epoch.
  virtual std::int64_t wall_ms() = 0;
  /// Waits for `duration`.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  /// Waits at most `limit` for an event that `wait` watches: `wait(d)` blocks for at most `d`
  /// and tells whether the event came. The real clock lets it block for the whole `limit`.
  virtual bool wait_for_event(const std::function<bool(std::chrono::milliseconds)>& wait,
                              std::chrono::milliseconds limit) {
    return wait(limit);
  }
};

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override;
  std::int64_t wall_ms() override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

}  // namespace velmora
