#pragma once

// An exclusive lock on a file, held by its owner.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/command_error.hpp"

namespace velmora {

class Folder;

/// An exclusive lock on a file, held until its owner goes away. Other processes that ask for the
/// same file wait; the system drops the lock when the holder dies, so a killed process never
/// leaves it taken.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      unlock();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { unlock(); }

  explicit operator bool() const { return handle_ != kNone; }

 private:
  friend Result<FileLock> lock_file(const std::string& path, std::chrono::milliseconds wait);
  friend Result<FileLock> lock_file(const Folder& folder, std::string_view name,
                                    std::chrono::milliseconds wait);
  static constexpr std::intptr_t kNone = -1;
  /// Takes the lock of the file `name` relative to the open folder `at` (POSIX); `path` names it.
  static Result<FileLock> lock_at(int at, const std::string& name, const std::string& path,
                                  std::chrono::milliseconds wait);
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  /// Releases the lock and closes the file; nothing when none is held.
  void unlock() noexcept;

  std::intptr_t handle_ = kNone;  ///< a descriptor (POSIX) or a file handle (Windows)
};

/// Takes the exclusive lock of the file at `path`, creating the file (owner-only) when it is
/// missing. On POSIX a symbolic link or anything but a regular file in its place is refused,
/// never followed. Waits at most `wait` for another holder to let go; after that the error is
/// "{path} is locked by another process; gave up after {n} seconds". Other failures are Io
/// errors naming the path.
Result<FileLock> lock_file(const std::string& path, std::chrono::milliseconds wait);

/// As above for the file `name` in `folder`, opened relative to it (POSIX).
Result<FileLock> lock_file(const Folder& folder, std::string_view name,
                           std::chrono::milliseconds wait);

/// The refusal when `path` stayed locked for all of `wait`.
std::string lock_wait_expired(const std::string& path, std::chrono::milliseconds wait);

}  // namespace velmora
