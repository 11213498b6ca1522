#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <string_view>

#include "platform/base/process_state/stop_signal_handlers_posix.hpp"
#include "platform/console/terminal_codes.hpp"
#include "platform/console/terminal_rescue.hpp"

namespace velmora {
namespace {

/// What is recorded, for the handler: a descriptor per kind (-1 when nothing is), the saved
/// modes valid while `modes_fd` names a terminal, and the handlers in place before ours.
struct Recorded {
  std::atomic<int> modes_fd{-1};
  termios modes{};
  std::atomic<int> cursor_fd{-1};
  std::atomic<int> line_fd{-1};
  StopHandlersBefore previous;
};
static_assert(std::atomic<int>::is_always_lock_free);

Recorded recorded;
/// Guards recording and the installing of the handler; never taken by the handler.
std::mutex recording_mutex;
int recordings = 0;

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// Only system calls a signal handler may make.
void give_back_terminal() {
  if (const int fd = recorded.line_fd.load(); fd >= 0) write_all(fd, kEraseLine);
  if (const int fd = recorded.modes_fd.load(); fd >= 0) ::tcsetattr(fd, TCSANOW, &recorded.modes);
  if (const int fd = recorded.cursor_fd.load(); fd >= 0) write_all(fd, kShowCursor);
}

bool is_function(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 ||
         (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

void on_stop_signal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const struct sigaction& before = recorded.previous.handling[stop_signal_index(signal)];
  if (is_function(before)) {
    // The program catches this signal itself and winds down in its own time.
    if ((before.sa_flags & SA_SIGINFO) != 0) {
      before.sa_sigaction(signal, info, context);
    } else {
      before.sa_handler(signal);
    }
    errno = saved_errno;
    return;
  }
  give_back_terminal();
  // Die of the signal, so that the parent sees what ended the program.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  ::sigaction(signal, &defaults, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

struct sigaction rescue_handler() {
  struct sigaction ours {};
  ours.sa_sigaction = &on_stop_signal;
  ours.sa_flags = SA_SIGINFO | SA_RESTART;
  return ours;
}

/// Installs the handler for each stop signal; a signal ignored from the start (a program
/// started in the background) stays ignored. Under the mutex.
void install() {
  install_stop_handler(rescue_handler(), recorded.previous, IgnoredStopSignals::StayIgnored);
}

/// Puts back the handlers in place before, where ours is still the one installed (a handler
/// installed over ours since then is its owner's to take back). Under the mutex.
void uninstall() {
  const struct sigaction ours = rescue_handler();
  restore_stop_handlers(recorded.previous, &ours);
}

/// Records `fd` in `slot` (after `prepare`, under the mutex) when the slot is free.
template <class Prepare>
bool record(std::atomic<int>& slot, int fd, Prepare prepare) {
  if (fd < 0 || ::isatty(fd) != 1) return false;
  std::lock_guard lock(recording_mutex);
  if (slot.load() >= 0 || !prepare()) return false;
  slot.store(fd);
  if (recordings++ == 0) install();
  return true;
}

void release(std::atomic<int>& slot) {
  std::lock_guard lock(recording_mutex);
  slot.store(-1);
  if (--recordings == 0) uninstall();
}

}  // namespace

RescuedModes::RescuedModes(int fd) {
  recorded_ = record(recorded.modes_fd, fd, [fd] { return ::tcgetattr(fd, &recorded.modes) == 0; });
}
RescuedModes::~RescuedModes() {
  if (recorded_) release(recorded.modes_fd);
}

RescuedCursor::RescuedCursor(int fd) {
  recorded_ = record(recorded.cursor_fd, fd, [] { return true; });
}
RescuedCursor::~RescuedCursor() {
  if (recorded_) release(recorded.cursor_fd);
}

RescuedLine::RescuedLine(int fd) {
  recorded_ = record(recorded.line_fd, fd, [] { return true; });
}
RescuedLine::~RescuedLine() {
  if (recorded_) release(recorded.line_fd);
}

}  // namespace velmora
