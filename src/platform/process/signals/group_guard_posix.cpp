#include "platform/process/signals/group_guard_posix.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/base/stop_signal_handlers_posix.hpp"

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

/// Reads the group from the pipe on descriptor 0, then waits for the dismissal.
[[noreturn]] void wait_for_group() {
  pid_t group = 0;
  if (!read_exactly(0, &group, sizeof group) || group <= 1) ::_exit(0);
  char dismissed = 0;
  if (!read_exactly(0, &dismissed, 1) || dismissed != kDismiss) ::kill(-group, SIGKILL);
  ::_exit(0);
}

/// The guard, in the child of a program that may run threads: system calls only. It keeps the
/// pipe alone (a copy of the writing end, or of a terminal, would keep either open) and waits
/// for the group, then for the dismissal.
[[noreturn]] void run_guard(int pipe) {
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
  wait_for_group();
}

}  // namespace

std::optional<GroupGuard> GroupGuard::start() {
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
    run_guard(ends[0]);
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
