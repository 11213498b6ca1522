#include "platform/console/console.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace velmora {

RealConsole::RealConsole() : RealConsole(0, 1, 2) {}

// `out_colour_` copies `out_tty_`, so `out_tty_` must stay declared before it in the class.
RealConsole::RealConsole(int in_fd, int out_fd, int err_fd)
    : in_(in_fd),
      out_(out_fd),
      err_(err_fd),
      in_tty_(::isatty(in_fd) == 1),
      out_tty_(::isatty(out_fd) == 1),
      err_tty_(::isatty(err_fd) == 1),
      out_colour_(out_tty_) {}

// A write error here is lost; a caller that must know of it calls `flush_out` first.
RealConsole::~RealConsole() { (void)flush_out(); }

// Asking for no event still reports a hang-up (POLLHUP) and a pipe without readers (POLLERR).
// A stream that is not open at all (POLLNVAL) was never connected, so it is not gone.
bool RealConsole::connection_lost() const {
  pollfd streams[] = {{in_, 0, 0}, {out_, 0, 0}, {err_, 0, 0}};
  if (::poll(streams, 3, 0) <= 0) return false;
  return std::any_of(std::begin(streams), std::end(streams), [](const pollfd& stream) {
    return (stream.revents & POLLNVAL) == 0 && (stream.revents & (POLLHUP | POLLERR)) != 0;
  });
}

// Retries after interrupts.
int RealConsole::write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<void> RealConsole::read_more() {
  char chunk[4096];
  const ssize_t n = ::read(in_, chunk, sizeof chunk);
  if (n < 0) {
    // Success with nothing added: `read_line` still finds neither a newline nor the end, and calls
    // again.
    if (errno == EINTR) return {};
    return fail(CommandError::io(errno));
  }
  if (n == 0) in_eof_ = true;
  in_buffer_.append(chunk, static_cast<std::size_t>(n));
  return {};
}

// A terminal in its normal line mode is readable once a whole line (or the end of input) has
// arrived, so the read that follows takes that line and does not block.
Result<bool> RealConsole::input_within(std::chrono::milliseconds limit) {
  pollfd watched{in_, POLLIN, 0};
  const auto timeout = static_cast<int>(std::clamp<std::int64_t>(limit.count(), 0, INT_MAX));
  const int n = ::poll(&watched, 1, timeout);
  if (n < 0) {
    if (errno == EINTR) return false;
    return fail(CommandError::io(errno));
  }
  if (n == 0) return false;
  if ((watched.revents & POLLNVAL) != 0) return fail(CommandError::io(EBADF));
  // Readable, hung up or broken: the read tells which.
  return true;
}

std::optional<TerminalSize> RealConsole::terminal_size() const {
  for (const int fd : {out_, err_, in_}) {
    winsize size{};
    // A terminal can report 0 columns; the next descriptor is then tried.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
      return TerminalSize{size.ws_col, size.ws_row};
    }
  }
  return std::nullopt;
}

}  // namespace velmora
