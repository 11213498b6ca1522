#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "platform/console/console.hpp"

namespace velmora::testing {

/// A console over strings, with the terminal flags forced by the test.
class MemoryConsole final : public Console {
 public:
  MemoryConsole() = default;
  MemoryConsole(bool in_tty, bool out_tty, bool err_tty)
      : in_tty_(in_tty), out_tty_(out_tty), err_tty_(err_tty) {}

  bool stdin_is_terminal() const override { return in_tty_; }
  bool stdout_is_terminal() const override { return out_tty_; }
  bool stderr_is_terminal() const override { return err_tty_; }
  void out(std::string_view text) override {
    std::lock_guard lock(buffers_);
    out_.append(text);
  }
  Result<void> flush_out() override { return {}; }
  void err_unlocked(std::string_view text) override {
    std::lock_guard lock(buffers_);
    err_.append(text);
  }
  Result<std::optional<std::string>> read_line() override {
    if (input_lines_.empty()) return std::optional<std::string>();
    std::string line = std::move(input_lines_.front());
    input_lines_.pop_front();
    return line;
  }
  /// A queued line at once; otherwise no line yet (a terminal nobody types in), or the end
  /// after `end_input`. The limit is not waited.
  Result<WaitedLine> read_line_within(std::chrono::milliseconds) override {
    ++bounded_reads_;
    if (input_lines_.empty()) {
      return WaitedLine{input_ended_ ? WaitedLine::Kind::Ended : WaitedLine::Kind::NotYet, {}};
    }
    WaitedLine waited{WaitedLine::Kind::Line, std::move(input_lines_.front())};
    input_lines_.pop_front();
    return waited;
  }
  std::optional<TerminalSize> terminal_size() const override { return size_; }
  std::mutex& stderr_lock() override { return stderr_lock_; }

  /// Queues a line that `read_line` will return.
  void add_input_line(std::string line) { input_lines_.push_back(std::move(line)); }
  /// Makes bounded reads see the end of input once the queued lines are taken.
  void end_input() { input_ended_ = true; }
  /// How often `read_line_within` was called.
  int bounded_reads() const { return bounded_reads_; }
  void set_terminal_size(std::optional<TerminalSize> size) { size_ = size; }
  std::string out_text() const {
    std::lock_guard lock(buffers_);
    return out_;
  }
  std::string err_text() const {
    std::lock_guard lock(buffers_);
    return err_;
  }

 private:
  bool in_tty_ = false, out_tty_ = false, err_tty_ = false;
  mutable std::mutex buffers_;
  std::string out_, err_;
  std::deque<std::string> input_lines_;
  bool input_ended_ = false;
  int bounded_reads_ = 0;
  std::optional<TerminalSize> size_;
  std::mutex stderr_lock_;
};

}  // namespace velmora::testing
