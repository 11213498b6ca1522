#pragma once

#include <chrono>

#include "platform/clock.hpp"

namespace velmora {

/// A clock that stands still until someone sleeps: each sleep advances it by the duration.
class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    now_ += duration;
    slept_ += duration;
  }
  void advance(std::chrono::milliseconds duration) { now_ += duration; }
  /// Total time spent in `sleep_for`.
  std::chrono::milliseconds slept() const { return slept_; }

 private:
  std::chrono::steady_clock::time_point now_{};
  std::chrono::milliseconds slept_{0};
};

}  // namespace velmora
