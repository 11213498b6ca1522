#pragma once

// A lock that every test process on the machine takes before `vl add codex`: its OAuth callback
// listens on the fixed Codex ports (1455, then 1457), so three such runs at once, in one ctest
// run or in two, would find both taken.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velmora::testing {

/// Holds the machine-wide lock from construction to destruction (waiting for it meanwhile; the
/// test's own time-out bounds the wait).
class CodexPortsLock {
 public:
  CodexPortsLock()
      : fd_(::open("/tmp/velmora-tests-codex-ports.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                   0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~CodexPortsLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  CodexPortsLock(const CodexPortsLock&) = delete;
  CodexPortsLock& operator=(const CodexPortsLock&) = delete;

 private:
  int fd_;
};

}  // namespace velmora::testing
