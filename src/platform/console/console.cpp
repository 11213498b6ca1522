#include "platform/console/console.hpp"

// What the console does the same way on every system: buffered standard output, line splitting
// of standard input and the standard-error lock. Writing and reading are the system's.

namespace velmora {

void RealConsole::out(std::string_view text) {
  out_buffer_.append(text);
  if (out_buffer_.size() >= 64 * 1024) (void)flush_out();
}

Result<void> RealConsole::flush_out() {
  const int error = write_all(out_, out_buffer_);
  out_buffer_.clear();
  if (error != 0) return fail(CommandError::io(error));
  return {};
}

void RealConsole::err_unlocked(std::string_view text) { (void)write_all(err_, text); }

std::optional<std::string> RealConsole::take_line() {
  const auto newline = in_buffer_.find('\n');
  if (newline != std::string::npos) {
    std::string line = in_buffer_.substr(0, newline);
    in_buffer_.erase(0, newline + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (!in_eof_ || in_buffer_.empty()) return std::nullopt;
  std::string line = std::move(in_buffer_);
  in_buffer_.clear();
  return line;
}

Result<std::optional<std::string>> RealConsole::read_line() {
  for (;;) {
    if (auto line = take_line()) return line;
    if (in_eof_) return std::optional<std::string>();
    if (auto read = read_more(); !read) return fail(read.error());
  }
}

Result<WaitedLine> RealConsole::read_line_within(std::chrono::milliseconds limit) {
  if (auto line = take_line()) return WaitedLine{WaitedLine::Kind::Line, std::move(*line)};
  if (in_eof_) return WaitedLine{WaitedLine::Kind::Ended, {}};
  auto ready = input_within(limit);
  if (!ready) return fail(ready.error());
  if (*ready) {
    if (auto read = read_more(); !read) return fail(read.error());
  }
  if (auto line = take_line()) return WaitedLine{WaitedLine::Kind::Line, std::move(*line)};
  return WaitedLine{in_eof_ ? WaitedLine::Kind::Ended : WaitedLine::Kind::NotYet, {}};
}

// The standard-error lock is the one piece of process-wide state: every console over the real
// standard error shares it, so an indicator's drawing and any other writer never interleave.
std::mutex& RealConsole::stderr_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace velmora
