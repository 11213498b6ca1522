#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/files/file_lock.hpp"
#include "platform/files/folder.hpp"

namespace velmora {
namespace {

/// How often a waiting process asks again: short against a refresh, long against a busy loop.
constexpr std::chrono::milliseconds kRetryPause{25};

}  // namespace

void FileLock::unlock() noexcept {
  if (handle_ == kNone) return;
  // Closing the only descriptor of the open file drops its flock.
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

Result<FileLock> lock_file(const std::string& path, std::chrono::milliseconds wait) {
  return FileLock::lock_at(AT_FDCWD, path, path, wait);
}

Result<FileLock> lock_file(const Folder& folder, std::string_view name,
                           std::chrono::milliseconds wait) {
  return FileLock::lock_at(folder.handle(), std::string(name), folder.path_of(name), wait);
}

Result<FileLock> FileLock::lock_at(int at, const std::string& name, const std::string& path,
                                   std::chrono::milliseconds wait) {
  // A link planted in the lock's place would make the open create or lock a file elsewhere.
  const int fd = ::openat(at, name.c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (errno == ELOOP)
      return fail(CommandError::io_text(path + " is a symbolic link; refusing to follow it"));
    return fail(CommandError::io(path, errno));
  }
  FileLock lock(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(CommandError::io(path, errno));
  if (!S_ISREG(info.st_mode)) return fail(CommandError::io_text(path + " is not a regular file"));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(CommandError::io(path, errno));
    if (std::chrono::steady_clock::now() >= deadline) return fail(lock_wait_expired(path, wait));
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace velmora
