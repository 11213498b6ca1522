/*
 * Reads and writes through three file descriptors, buffering both input and normal output. Output
 * text gathers in memory and goes out once it reaches 64 KiB, on a flush, or in the destructor,
 * while error text is written at once. Input arrives in chunks and is handed out line by line,
 * with the remainder kept for the next call.
 */
#include "platform/console.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {
namespace {

/// Writes all of `text` to `fd`, retrying after interrupts; returns errno on failure, else 0.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part of the text, so the loop goes on with what is left.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The standard-error lock is the one piece of process-wide state: every console over the real
// standard error shares it, so an indicator's drawing and any other writer never interleave.
std::mutex& process_stderr_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

RealConsole::RealConsole() : RealConsole(0, 1, 2) {}

RealConsole::RealConsole(int in_fd, int out_fd, int err_fd)
    : in_(in_fd),
      out_(out_fd),
      err_(err_fd),
      in_tty_(::isatty(in_fd) == 1),
      out_tty_(::isatty(out_fd) == 1),
      err_tty_(::isatty(err_fd) == 1) {}

RealConsole::~RealConsole() { (void)flush_out(); }

void RealConsole::out(std::string_view text) {
  out_buffer_.append(text);
  if (out_buffer_.size() >= 64 * 1024) (void)flush_out();
}

Result<void> RealConsole::flush_out() {
  const int error = write_all(out_, out_buffer_);
  // Emptied even after a failed write, so a later flush does not repeat bytes that already went
  // out.
  out_buffer_.clear();
  if (error != 0) return fail(CommandError::io(error));
  return {};
}

void RealConsole::err_unlocked(std::string_view text) { (void)write_all(err_, text); }

// The input "a\r\nb" yields "a", then "b", then nothing.
Result<std::optional<std::string>> RealConsole::read_line() {
  for (;;) {
    const auto newline = in_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = in_buffer_.substr(0, newline);
      in_buffer_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // At the end of input, leftover text without a newline still counts as a last line.
    if (in_eof_) {
      if (in_buffer_.empty()) return std::optional<std::string>();
      std::string line = std::move(in_buffer_);
      in_buffer_.clear();
      return line;
    }
    char chunk[4096];
    const ssize_t n = ::read(in_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CommandError::io(errno));
    }
    if (n == 0) in_eof_ = true;
    // At the end of input this appends nothing, and the next pass takes the branch above.
    in_buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<TerminalSize> RealConsole::terminal_size() const {
  // Trying all three still finds the size when, say, output goes to a pipe but input is a
  // terminal. Zero columns counts as unknown.
  for (const int fd : {out_, err_, in_}) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
      return TerminalSize{size.ws_col, size.ws_row};
    }
  }
  return std::nullopt;
}

std::mutex& RealConsole::stderr_lock() { return process_stderr_lock(); }

}  // namespace velmora
