#pragma once

// A WinHTTP request handle held to the request's deadline.

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::windows {

/// Owns a request handle and closes it when `deadline` passes, whatever WinHTTP is doing: its
/// own time-outs apply to each receive, so a server that sends a byte at a time would hold a
/// request far past its time. A call blocked on the handle then fails, and `passed()` tells why.
/// Otherwise the handle is closed when the owner goes away.
class DeadlineHandle {
 public:
  DeadlineHandle(HINTERNET handle, std::chrono::steady_clock::time_point deadline);
  ~DeadlineHandle();
  DeadlineHandle(const DeadlineHandle&) = delete;
  DeadlineHandle& operator=(const DeadlineHandle&) = delete;

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  /// True once the deadline has closed the handle.
  bool passed() const;

 private:
  HINTERNET handle_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  bool closed_ = false;
  std::thread watch_;
};

}  // namespace velmora::windows
