#pragma once

// A guard process that ends a child's whole process group if this program dies first (used by
// the POSIX pseudo-terminal only).

#include <sys/types.h>

#include <optional>
#include <string>

namespace velmora {

/// A small process that ends a process group when this program dies without ending it (killed
/// outright, by SIGKILL say): it waits on a pipe whose writing end only this program holds, and
/// when the pipe closes before it was dismissed, it kills the group and then removes the folder
/// it was given, if any, with everything in it. It runs in a session of its own, so the
/// signals of this program's terminal do not reach it.
class GroupGuard {
 public:
  /// Starts the guard; nothing when the system refuses. `folder` (an absolute path, or empty)
  /// is what the group worked in and must not outlive it.
  static std::optional<GroupGuard> start(const std::string& folder = {});
  GroupGuard(GroupGuard&& other) noexcept;
  GroupGuard& operator=(GroupGuard&&) = delete;
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;
  /// Dismisses the guard (the group is left alone) and waits for it to end.
  ~GroupGuard();

  /// Names the group to end; once only, when the group's leader runs.
  void watch(pid_t group);

 private:
  GroupGuard(pid_t pid, int pipe) : pid_(pid), pipe_(pipe) {}
  pid_t pid_;
  int pipe_;  ///< the writing end
};

}  // namespace velmora
