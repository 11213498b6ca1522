/*
 * Locks a whole file with LockFileEx, asking without blocking and pausing between tries until the
 * deadline. The FileLock made right after the open owns the handle, so its destructor closes the
 * file on the error returns too, and a returned lock carries the handle to the caller.
 */
#include <thread>

#include "platform/base/windows_api.hpp"
#include "platform/files/file_lock.hpp"
#include "platform/files/folder.hpp"

namespace velmora {
namespace {

/// How often a waiting process asks again: short against a refresh, long against a busy loop.
constexpr std::chrono::milliseconds kRetryPause{25};

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

void FileLock::unlock() noexcept {
  if (handle_ == kNone) return;
  // The zeroed offset and the two MAXDWORD lengths must match those given to LockFileEx, since a
  // range is unlocked only as it was locked.
  OVERLAPPED whole{};
  ::UnlockFileEx(handle_of(handle_), 0, MAXDWORD, MAXDWORD, &whole);
  ::CloseHandle(handle_of(handle_));
  handle_ = kNone;
}

Result<FileLock> lock_file(const std::string& path, std::chrono::milliseconds wait) {
  HANDLE file = ::CreateFileW(windows::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(CommandError::io(path, windows::last_error()));
  FileLock lock(reinterpret_cast<std::intptr_t>(file));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED whole{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
      return lock;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      return fail(CommandError::io(path, static_cast<int>(error)));
    }
    // Checked after a try, so a zero wait still asks once. With 60 ms the tries fall near 0, 25,
    // 50 and 75 ms, and the last failure gives up.
    if (std::chrono::steady_clock::now() >= deadline) return fail(lock_wait_expired(path, wait));
    std::this_thread::sleep_for(kRetryPause);
  }
}

Result<FileLock> lock_file(const Folder& folder, std::string_view name,
                           std::chrono::milliseconds wait) {
  return lock_file(folder.path_of(name), wait);
}

}  // namespace velmora
