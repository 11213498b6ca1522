#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora::testing {

/// A one-way barrier for server handlers that must stall: `wait` blocks until `open` is called,
/// or at most five seconds so that a failing test cannot hang.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace velmora::testing
