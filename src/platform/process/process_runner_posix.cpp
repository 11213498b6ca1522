/*
 * Launches a program either in place of this process or as a child that is waited for. Both ways
 * flush the console first, so that earlier output is not lost by the exec or overtaken by the
 * child's, then build the argument and environment arrays. A launch that fails comes back as a
 * launch error holding the path and the system's error number; a failed wait comes back as an I/O
 * error.
 */
#include "platform/process/process_runner_posix.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/environment.hpp"
#include "platform/console/console.hpp"

namespace velmora {
namespace {

// The pointers lead into the strings themselves, so `strings` must not be resized or changed while
// the result is in use.
std::vector<char*> pointers_of(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

/// A child's argument vector (the path, then the arguments) and environment, with the
/// null-ended pointer arrays execve and posix_spawn take; the pointers live as long as the object.
class ChildVectors {
 public:
  ChildVectors(const LaunchRequest& request, const Environment& env)
      : argv_(argument_vector(request)),
        envp_(child_environment(request, env)),
        argv_pointers_(pointers_of(argv_)),
        envp_pointers_(pointers_of(envp_)) {}
  // A copy's pointers would still lead into the strings of the object it was copied from.
  ChildVectors(const ChildVectors&) = delete;
  ChildVectors& operator=(const ChildVectors&) = delete;

  char* const* argv() const { return argv_pointers_.data(); }
  char* const* envp() const { return envp_pointers_.data(); }

 private:
  static std::vector<std::string> argument_vector(const LaunchRequest& request) {
    std::vector<std::string> argv{request.path};
    argv.insert(argv.end(), request.args.begin(), request.args.end());
    return argv;
  }

  // Members are initialised in this order: the strings must stay declared before the pointer
  // arrays built from them.
  std::vector<std::string> argv_;
  std::vector<std::string> envp_;
  std::vector<char*> argv_pointers_;
  std::vector<char*> envp_pointers_;
};

/// Ignores SIGINT and SIGQUIT for as long as it lives, as `system()` does while its child runs.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int_);
    ::sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~IgnoreInterrupts() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

}  // namespace

Result<ExitStatus> PosixProcessRunner::replace(const LaunchRequest& request,
                                               const Environment& env) {
  (void)console_.flush_out();
  const ChildVectors child(request, env);
  ::execve(request.path.c_str(), child.argv(), child.envp());
  // Reached only when execve failed, since on success it does not return.
  return fail(CommandError::launch(request.path, errno));
}

Result<ExitStatus> PosixProcessRunner::run(const LaunchRequest& request, const Environment& env) {
  (void)console_.flush_out();
  const ChildVectors child(request, env);

  // Set before the spawn, so that no interrupt can end this process between the child's start and
  // the wait.
  IgnoreInterrupts ignore;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Ignored signals stay ignored across an exec; without this reset the child would start deaf to
  // Ctrl-C.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, request.path.c_str(), nullptr, &attributes, child.argv(), child.envp());
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) return fail(CommandError::launch(request.path, spawned));

  int status = 0;
  // A signal handled during the wait interrupts it with EINTR while the child still runs, so the
  // wait is repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(CommandError::io(errno));
  }
  // SIGTERM (15) gives 143; a plain exit with 3 gives 3.
  if (WIFSIGNALED(status)) return static_cast<ExitStatus>(128 + WTERMSIG(status));
  return static_cast<ExitStatus>(WEXITSTATUS(status));
}

std::unique_ptr<ProcessRunner> native_process_runner(Console& console) {
  return std::make_unique<PosixProcessRunner>(console);
}

}  // namespace velmora
