/*
 * Drives programs on a pseudo-terminal: one part owns the descriptor pair, the other starts a
 * child on the slave side and collects its exit status. Output is taken from the master either by
 * direct reads or by a background thread, which appends to a mutex-guarded buffer and wakes
 * waiters. Both ways consume the same stream, so bytes taken by one are not seen by the other. The
 * reader thread is joined before the master is closed.
 */
#include "support/pty.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;

/// Waits until `fd` is readable or `timeout` passes; true when readable (or hung up).
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  // A hang-up also makes poll return a positive count, so the read that follows is what discovers
  // the end.
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  return n > 0;
}

/// One read from `fd` into `out`; false at end of input or on an error.
bool read_some(int fd, std::string& out) {
  char chunk[4096];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  out.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

Pty::Pty(unsigned short rows, unsigned short columns) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    master_ = -1;
    slave_ = -1;
  }
}

// The slave stays open until the reader has been joined, so the thread does not see a hang-up
// caused by this teardown.
Pty::~Pty() {
  stop_ = true;
  close_master();
  if (reader_.joinable()) reader_.join();
  if (slave_ >= 0) ::close(slave_);
}

std::string Pty::read(std::chrono::milliseconds timeout, std::string_view until) {
  std::string got;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!until.empty() && got.find(until) != std::string::npos) return got;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The clamp matters once the deadline has passed: a negative time-out would make poll wait
    // forever, while 0 still picks up bytes that are already there.
    if (!wait_readable(master_, std::max(left, std::chrono::milliseconds(0)))) return got;
    if (!read_some(master_, got)) return got;
  }
}

void Pty::start_reader(int cursor_row, int cursor_column) {
  // Set before the thread exists, so the reader can use them without a lock.
  cursor_row_ = cursor_row;
  cursor_column_ = cursor_column;
  reader_ = std::thread([this] { reader_loop(); });
}

void Pty::reader_loop() {
  std::size_t answered = 0;  // queries answered so far
  while (!stop_) {
    // The short wait bounds how long a stop request goes unnoticed on a quiet terminal, and so how
    // long `close_master` blocks in its join.
    if (!wait_readable(master_, std::chrono::milliseconds(20))) continue;
    std::string chunk;
    if (!read_some(master_, chunk)) return;
    std::size_t queries = 0;
    {
      std::lock_guard lock(mutex_);
      output_ += chunk;
      // Counts over the whole output, not just the new chunk, so a query split between two reads
      // is still found. If two were answered and the recount gives three, exactly one reply is
      // sent below.
      for (std::size_t at = output_.find("\x1b[6n"); at != std::string::npos;
           at = output_.find("\x1b[6n", at + 1)) {
        ++queries;
      }
    }
    grew_.notify_all();
    // Replies go out after the lock is released, so a slow write does not hold up `output` or
    // `wait_for`.
    for (; answered < queries; ++answered) {
      write("\x1b[" + std::to_string(cursor_row_) + ";" + std::to_string(cursor_column_) + "R");
    }
  }
}

std::string Pty::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

bool Pty::wait_for(std::string_view text, std::chrono::milliseconds timeout, std::size_t from) {
  std::unique_lock lock(mutex_);
  return grew_.wait_for(lock, timeout, [&] {
    // The size check covers a `from` beyond what has arrived so far; the wait then simply goes on.
    return output_.size() >= from && output_.find(text, from) != std::string::npos;
  });
}

void Pty::write(std::string_view keys) {
  // A write may take only part of the keys, so the rest is offered again; an interrupted call is
  // retried, and other errors drop what remains.
  while (!keys.empty() && master_ >= 0) {
    const ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Pty::close_master() {
  if (master_ < 0) return;
  stop_ = true;
  // Joining first keeps the reader from polling a descriptor number that has been closed and
  // perhaps reused. The id check prevents a thread from joining itself.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  ::close(master_);
  master_ = -1;
}

PtyChild::PtyChild(const Pty& pty, const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env)
    : pid_(start_on_terminal(pty, program, args, env)) {}

PtyChild::~PtyChild() {
  // A known status means the process was already reaped and its id may belong to another process,
  // so it must not be signalled.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<int> PtyChild::wait(std::chrono::milliseconds timeout) {
  // The status is kept because a child can be reaped only once; later calls return the stored
  // value.
  if (!status_ && pid_ > 0) status_ = exit_status_within(pid_, timeout);
  return status_;
}

bool in_cooked_mode(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return false;
  return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
}

int start_on_terminal(const Pty& pty, const std::string& program,
                      const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  // Everything the child needs is made before the fork: after it, only calls that are safe in a
  // copy of a threaded process.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  // Pointers are taken only when the string vectors are complete: growing a vector moves its
  // strings, and short ones hold their characters inside the object.
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const int master = pty.master(), slave = pty.slave();
  const pid_t pid = ::fork();
  // The parent leaves here, with -1 if the fork failed. The child needs its new session first,
  // since only a session leader can take a controlling terminal. A failed exec shows up later as
  // exit status 127, not as a failed start.
  if (pid != 0) return pid;
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
  // When the slave is itself 0, 1 or 2, closing it would take away a standard stream.
  if (slave > 2) ::close(slave);
  ::close(master);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

std::optional<int> exit_status_within(int pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    // The status is checked before the deadline, so a zero time-out still reports a process that
    // has already ended.
    if (done < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int wait_for_exit(int pid, std::chrono::milliseconds timeout) {
  if (const auto status = exit_status_within(pid, timeout)) return *status;
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == 0) {  // still running, so still ours to end
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return -1;
}

}  // namespace velmora::testing
