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

Result<std::optional<std::string>> RealConsole::read_line() {
  for (;;) {
    const auto newline = in_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = in_buffer_.substr(0, newline);
      in_buffer_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (in_eof_) {
      if (in_buffer_.empty()) return std::optional<std::string>();
      std::string line = std::move(in_buffer_);
      in_buffer_.clear();
      return line;
    }
    if (auto read = read_more(); !read) return fail(read.error());
  }
}

// The standard-error lock is the one piece of process-wide state: every console over the real
// standard error shares it, so an indicator's drawing and any other writer never interleave.
std::mutex& RealConsole::stderr_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace velmora
