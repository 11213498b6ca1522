/*
 * Spawns a child with three pipes as its standard streams, then runs one poll loop that feeds its
 * input and drains both outputs until they close. After that it reaps the child and fills in
 * status, peak memory and elapsed time. The wrapper for the built binary only prepares the options
 * and the path, then goes through the same routine.
 */
#include "support/run_vl.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace velmora::testing {
namespace {

// The pointers refer into `strings`, which must outlive them and stay unchanged. The closing null
// is the end marker that exec-style calls require.
std::vector<char*> pointers_of(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProcessResult run_process(const std::string& program, const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the child from inheriting the pipe ends themselves; the copies made by
  // dup2 onto 0, 1 and 2 do not carry the flag and stay open.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envp;
  for (const auto& [name, value] : options.env) envp.push_back(name + "=" + value);
  auto argv_pointers = pointers_of(argv);
  auto envp_pointers = pointers_of(envp);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv_pointers.data(),
                                    envp_pointers.data());
  // The parent's copies of the child's ends are closed next. While a write end stayed open here,
  // reading the outputs would never reach the end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawn returns its error number directly, so any nonzero value is a failure.
  if (spawned != 0) throw std::runtime_error("could not start " + program);
  if (options.on_start) options.on_start(static_cast<int>(pid));

  // Feed standard input and collect both outputs without letting any pipe fill up.
  std::string_view pending_in = options.stdin_text;
  int in_fd = in_pipe[1];
  // With nothing to send, closing at once lets the child read end of input. Otherwise the pipe is
  // made non-blocking, so that a large input cannot stall this loop while the child waits for its
  // output to be read.
  if (pending_in.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  ProcessResult result;
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  const auto deadline = started + options.timeout;
  bool killed = false;
  // Ends when both outputs are closed, not when the input has all been sent.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The kill is sent once; the loop then goes on to collect what was already written.
    if (left.count() <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    ::poll(fds, count, killed ? 1000 : static_cast<int>(std::min<long>(left.count(), 1000)));
    // The array holds only the open descriptors, so entries are told apart by descriptor, not by
    // index.
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t n = ::write(in_fd, pending_in.data(), pending_in.size());
        if (n > 0) pending_in.remove_prefix(static_cast<std::size_t>(n));
        // A full pipe (EAGAIN) is tried again on a later round; any other error gives up the rest
        // of the input.
        if (n < 0 && errno != EAGAIN) pending_in = {};
        if (pending_in.empty()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // Chosen before the descriptor is reset to -1 below, which also takes it out of the next
      // poll.
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  // Still open when the child closed its outputs without taking all its input.
  if (in_fd >= 0) ::close(in_fd);
  int status = 0;
  rusage usage{};
  // wait4 reports the resource usage of this one child along with its status.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kib = usage.ru_maxrss;
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // A child killed at the time-out by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return result;
}

std::string vl_path() {
  // The suite's second run of its network cases names another copy of the program.
  const char* other = std::getenv("VELMORA_TEST_VL");
  // An empty variable counts as unset.
  return other != nullptr && *other != '\0' ? other : VELMORA_VL_PATH;
}

ProcessResult run_vl(std::vector<std::string> args, std::map<std::string, std::string> env,
                     std::string stdin_text) {
  // A PATH given by the caller is kept, even an empty one.
  if (env.find("PATH") == env.end()) {
    const char* path = std::getenv("PATH");
    env["PATH"] = path != nullptr ? path : "/usr/bin:/bin";
  }
  ProcessOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  options.stdin_text = std::move(stdin_text);
  return run_process(vl_path(), options);
}

}  // namespace velmora::testing
