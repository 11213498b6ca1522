#include "platform/net/http/deadline_handle_windows.hpp"

namespace velmora::windows {

DeadlineHandle::DeadlineHandle(HINTERNET handle, std::chrono::steady_clock::time_point deadline)
    : handle_(handle) {
  if (handle_ == nullptr) return;
  watch_ = std::thread([this, deadline] {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, deadline, [this] { return finished_; })) return;
    // Closing the handle is how WinHTTP cancels a call blocked on it in another thread.
    closed_ = true;
    ::WinHttpCloseHandle(handle_);
  });
}

DeadlineHandle::~DeadlineHandle() {
  if (handle_ == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  wake_.notify_one();
  watch_.join();
  if (!closed_) ::WinHttpCloseHandle(handle_);
}

bool DeadlineHandle::passed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace velmora::windows
