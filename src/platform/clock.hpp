#pragma once

#include <chrono>

namespace velmora {

/// Time as the program sees it. Every wait of the program goes through `sleep_for`, so tests
/// with a fake clock run the 900-second sign-in deadline in microseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  /// Monotonic time, for deadlines.
  virtual std::chrono::steady_clock::time_point now() = 0;
  /// Waits for `duration`.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

}  // namespace velmora
