#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/base/command_error.hpp"
#include "platform/process/pseudo_terminal.hpp"
#include "platform/process/signals/group_guard_posix.hpp"
#include "platform/process/signals/stop_signals.hpp"

namespace velmora {
namespace {

/// How long a program asked to stop has before it and its process group are killed.
constexpr std::chrono::seconds kStopGrace{2};
/// How long the killed group's last members are waited for once the program itself has ended.
constexpr std::chrono::seconds kLastMembersWait{1};
/// How often the wait looks for the program's end and for a stop request.
constexpr int kWaitPollMs = 50;

std::string os_text(int error) { return CommandError::io(error).text(); }

/// The first regular, executable file named `program` on `path` (a ':'-separated list), or
/// `program` itself when it holds a '/'.
std::optional<std::string> find_program(const std::string& program, const std::string& path) {
  struct stat info {};
  if (program.find('/') != std::string::npos) return program;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

class PosixReader final : public TerminalReader {
 public:
  PosixReader(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  ~PosixReader() override {
    ::close(fd_);
    ::close(stop_fd_);
  }
  std::optional<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      // Output still waiting is read before a close is honoured.
      if (fds[0].revents == 0) return 0;
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR || errno == EAGAIN) continue;
      // The terminal side has no more writers: the end of the output.
      if (errno == EIO) return 0;
      return std::nullopt;
    }
  }

 private:
  int fd_;
  int stop_fd_;
};

class PosixPseudoTerminal final : public PseudoTerminal {
 public:
  PosixPseudoTerminal(int master, std::string slave_name, int stop_read, int stop_write)
      : master_(master),
        slave_name_(std::move(slave_name)),
        stop_read_(stop_read),
        stop_write_(stop_write) {}

  ~PosixPseudoTerminal() override {
    close();
    if (pid_ > 0) {
      // Only reached on a path where the program was not waited for: end it.
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (stop_read_ >= 0) ::close(stop_read_);
  }

  std::expected<void, std::string> spawn(const TerminalCommand& command) override {
    std::string path_list;
    for (const auto& [name, value] : command.env) {
      if (name == "PATH") path_list = value;
    }
    const auto program = find_program(command.program, path_list);
    if (!program) return std::unexpected(os_text(ENOENT));

    // Everything the child needs is built before fork: it may only make system calls after.
    std::vector<std::string> env_text;
    for (const auto& [name, value] : command.env) env_text.push_back(name + "=" + value);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Should this program be killed outright, the guard ends the program's whole group and the
    // parent-death signal ends the program itself, whichever gets there.
    // Started first, so that it holds none of the descriptors made for the child.
    auto guard = GroupGuard::start(command.remove_if_killed);
    const int slave = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return std::unexpected(os_text(errno));
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      const int error = errno;
      ::close(slave);
      return std::unexpected(os_text(error));
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int error = errno;
      ::close(slave);
      ::close(report[0]);
      ::close(report[1]);
      return std::unexpected(os_text(error));
    }
    if (pid == 0) run_child(slave, report[1], parent, program->c_str(), argv.data(), envp.data());
    ::close(slave);
    ::close(report[1]);
    int child_error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(os_text(child_error));
    }
    pid_ = pid;
    if (guard) {
      guard->watch(pid);
      guard_.emplace(std::move(*guard));
    }
    return {};
  }

  std::expected<std::unique_ptr<TerminalReader>, std::string> reader() override {
    const int fd = ::fcntl(master_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_text(errno));
    const int stop = ::fcntl(stop_read_, F_DUPFD_CLOEXEC, 0);
    if (stop < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(os_text(error));
    }
    return std::make_unique<PosixReader>(fd, stop);
  }

  std::expected<TerminalExit, std::string> wait() override {
    if (pid_ <= 0) return std::unexpected(os_text(ECHILD));
    // The program leads a session and so a process group of its own: everything it started
    // is ended with it.
    const pid_t group = pid_;
    std::optional<std::chrono::steady_clock::time_point> stopping_since;
    std::optional<TerminalExit> exit;
    for (;;) {
      if (!exit) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done < 0 && errno != EINTR) return std::unexpected(os_text(errno));
        if (done == pid_) {
          pid_ = -1;
          exit = exit_of(status, stopping_since.has_value());
        }
      }
      if (!stopping_since && stop_signal_received() != 0) {
        stopping_since = std::chrono::steady_clock::now();
        ::kill(-group, SIGTERM);
      }
      // After a stop, the wait lasts until the whole group is gone, not only its leader; a
      // killed member that nobody reaps (a zombie under an init that does not wait) would
      // still count, so that part of the wait is bounded.
      const auto stopping_for = stopping_since ? std::chrono::steady_clock::now() - *stopping_since
                                               : std::chrono::steady_clock::duration::zero();
      const bool group_gone = !stopping_since || ::kill(-group, 0) != 0 ||
                              stopping_for >= kStopGrace + kLastMembersWait;
      if (exit && group_gone) {
        guard_.reset();
        return *exit;
      }
      if (stopping_since && stopping_for >= kStopGrace) ::kill(-group, SIGKILL);
      ::poll(nullptr, 0, kWaitPollMs);
    }
  }

  void close() override {
    if (stop_write_ >= 0) {
      ::close(stop_write_);  // readers polling the stop pipe see its end
      stop_write_ = -1;
    }
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
  }

 private:
  [[noreturn]] static void run_child(int slave, int report, pid_t parent, const char* program,
                                     char** argv, char** envp) {
#if defined(__linux__)
    // Killed with this program, whatever signals the program ignores (a login may ignore
    // SIGHUP). The signal comes when the thread that forked ends: the one that waits for it.
    // A parent already gone before the request would never send it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
#else
    (void)parent;
#endif
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (const int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD}) {
      ::sigaction(signal, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp);
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
    ::_exit(127);
  }

  static TerminalExit exit_of(int status, bool interrupted) {
    TerminalExit exit;
    exit.interrupted = interrupted;
    if (WIFEXITED(status)) {
      exit.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      exit.code = 1;
      const char* name = ::sigabbrev_np(WTERMSIG(status));
      exit.signal = name ? "SIG" + std::string(name) : "signal " + std::to_string(WTERMSIG(status));
    }
    return exit;
  }

  int master_;
  std::string slave_name_;
  int stop_read_;
  int stop_write_;
  pid_t pid_ = -1;
  std::optional<GroupGuard> guard_;
};

}  // namespace

std::expected<std::unique_ptr<PseudoTerminal>, std::string> PseudoTerminal::open(
    std::uint16_t rows, std::uint16_t columns) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::unexpected(os_text(errno));
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    const int error = errno;
    ::close(master);
    return std::unexpected(os_text(error));
  }
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) {
    const int error = errno;
    ::close(master);
    return std::unexpected(os_text(error));
  }
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(master);
    return std::unexpected(os_text(error));
  }
  return std::make_unique<PosixPseudoTerminal>(master, name, stop[0], stop[1]);
}

}  // namespace velmora
