#include "platform/process/signals/group_guard_posix.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/base/process_state/stop_signal_handlers_posix.hpp"

namespace velmora {
namespace {

/// The byte that dismisses the guard.
constexpr char kDismiss = 'd';

/// Reads exactly `size` bytes; false at the end of the pipe or on an error.
bool read_exactly(int fd, void* buffer, std::size_t size) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void write_exactly(int fd, const void* buffer, std::size_t size) {
  const auto* at = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
}

/// Deeper than anything a program writes into the folder it works in.
constexpr int kMaxRemovalDepth = 16;

/// Removes what the folder open as `dir` holds, by system calls alone (the guard may not use
/// the allocator): every name is taken relative to its folder's descriptor and a link is
/// removed itself, never followed.
void remove_contents(int dir, int depth) {
#if defined(__linux__)
  struct LinuxDirent {
    ino64_t inode;
    off64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
  };
  alignas(LinuxDirent) char buffer[4096];
  // Names removed while listing may shift what later reads return: the folder is listed again
  // until a pass removes nothing (a few passes at most).
  for (int pass = 0; pass < 8; ++pass) {
    bool removed = false;
    ::lseek(dir, 0, SEEK_SET);
    for (long n; (n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;) {
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
        at += entry->length;
        const char* name = entry->name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat info {};
        if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode) && depth < kMaxRemovalDepth) {
          const int inner = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (inner >= 0) {
            remove_contents(inner, depth + 1);
            ::close(inner);
          }
        }
        removed = ::unlinkat(dir, name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) == 0 || removed;
      }
    }
    if (!removed) return;
  }
#else
  (void)dir;
  (void)depth;
#endif
}

/// Removes `folder` with everything in it; failures are ignored.
void remove_folder(const char* folder) {
  if (folder == nullptr || folder[0] != '/') return;
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  remove_contents(dir, 1);
  ::close(dir);
  ::rmdir(folder);
}

/// Ends `group` and waits (for a second at most) until none of it runs, so that nothing of it
/// writes into its folder after the folder is gone.
void end_group(pid_t group) {
  ::kill(-group, SIGKILL);
  const timespec pause{0, 20'000'000};
  for (int i = 0; i < 50 && ::kill(-group, 0) == 0; ++i) ::nanosleep(&pause, nullptr);
}

/// Reads the group from the pipe on descriptor 0, then waits for the dismissal; without one,
/// ends the group and removes `folder`.
[[noreturn]] void wait_for_group(const char* folder) {
  pid_t group = 0;
  if (!read_exactly(0, &group, sizeof group)) {
    remove_folder(folder);
    ::_exit(0);
  }
  char dismissed = 0;
  if (read_exactly(0, &dismissed, 1) && dismissed == kDismiss) ::_exit(0);
  if (group > 1) end_group(group);
  remove_folder(folder);
  ::_exit(0);
}

/// The guard, in the child of a program that may run threads: system calls only. It keeps the
/// pipe alone (a copy of the writing end, or of a terminal, would keep either open) and waits
/// for the group, then for the dismissal.
[[noreturn]] void run_guard(int pipe, const char* folder) {
  ::setsid();
  ignore_stop_signals();
  if (pipe != 0) {
    ::dup2(pipe, 0);
    ::close(pipe);
  }
  bool closed = false;
#if defined(__linux__)
  closed = ::close_range(1, UINT_MAX, 0) == 0;
#endif
  for (int fd = 1; !closed && fd < 1024; ++fd) ::close(fd);
  wait_for_group(folder);
}

}  // namespace

std::optional<GroupGuard> GroupGuard::start(const std::string& folder) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(ends[1]);
    run_guard(ends[0], folder.empty() ? nullptr : folder.c_str());
  }
  ::close(ends[0]);
  return GroupGuard(pid, ends[1]);
}

GroupGuard::GroupGuard(GroupGuard&& other) noexcept : pid_(other.pid_), pipe_(other.pipe_) {
  other.pid_ = -1;
  other.pipe_ = -1;
}

GroupGuard::~GroupGuard() {
  if (pipe_ >= 0) {
    write_exactly(pipe_, &kDismiss, 1);
    ::close(pipe_);
  }
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void GroupGuard::watch(pid_t group) {
  if (pipe_ >= 0) write_exactly(pipe_, &group, sizeof group);
}

}  // namespace velmora
