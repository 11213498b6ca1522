/*
 * Implements raw mode, input and the size query with POSIX calls. RawMode keeps the earlier
 * settings in saved_, and an empty saved_ means there is nothing to restore; moving and disabling
 * both empty it. Terminal::fill waits with poll, then appends what one read returns to pending_.
 */
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console/terminal_rescue.hpp"
#include "tui/terminal.hpp"

namespace velmora {

using std::chrono::milliseconds;

struct RawMode::Saved {
  termios mode;
  /// Put back by a stop signal while raw mode is on; let go once the modes are restored.
  std::optional<RescuedModes> rescue;
};

RawMode::RawMode(int fd, std::unique_ptr<Saved> saved) : fd_(fd), saved_(std::move(saved)) {}

// Leaves the other object without saved settings, so its destructor does not end raw mode early.
RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(std::move(other.saved_)) {}

Result<RawMode> RawMode::enable(int fd) {
  auto saved = std::make_unique<Saved>();
  if (::tcgetattr(fd, &saved->mode) != 0) return fail(CommandError::io(errno));
  termios raw = saved->mode;
  ::cfmakeraw(&raw);
  // Registered before the switch, so a stop signal arriving right after it finds the modes to put
  // back.
  saved->rescue.emplace(fd);
  // Keys typed before the switch stay queued: they are the user's first answer.
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return fail(CommandError::io(errno));
  return RawMode(fd, std::move(saved));
}

Result<void> RawMode::disable() {
  if (!saved_) return {};
  // Emptying the member makes a later call, or the destructor, do nothing. The local owner holds
  // the rescue until the restoring call has returned.
  const std::unique_ptr<Saved> saved = std::move(saved_);
  if (::tcsetattr(fd_, TCSANOW, &saved->mode) != 0) return fail(CommandError::io(errno));
  return {};
}

RawMode::~RawMode() { (void)disable(); }

Result<bool> Terminal::fill(milliseconds timeout) {
  pollfd p{console_.in_fd(), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(CommandError::io(errno));
    if (ready == 0) return false;
    break;
  }
  char chunk[256];
  for (;;) {
    const ssize_t n = ::read(console_.in_fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CommandError::io(errno));
    // A read of 0 bytes is the end of input. It is an error, because false would look like a
    // timeout.
    if (n == 0) return fail(CommandError::io_text("the terminal closed its input"));
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<TerminalSize> Terminal::size() const {
  // Standard input is asked when output gives no size; a width or height of 0 counts as none.
  for (const int fd : {console_.out_fd(), console_.in_fd()}) {
    winsize size{};
    if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      return TerminalSize{size.ws_col, size.ws_row};
    }
  }
  return console_.terminal_size();
}

}  // namespace velmora
