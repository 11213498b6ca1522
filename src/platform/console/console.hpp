#pragma once

// The console seam: standard input, output and error, and whether each is a terminal.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/command_error.hpp"

namespace velmora {

/// Size of a terminal in character cells.
struct TerminalSize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
};

/// What a bounded wait for a line of standard input gave.
struct WaitedLine {
  enum class Kind {
    Line,    ///< `line` holds a whole line, without its line break
    NotYet,  ///< no whole line came in time
    Ended,   ///< standard input is at its end
  };
  Kind kind = Kind::NotYet;
  std::string line;
};

/// The process's three standard streams, and whether each is a terminal. Commands write
/// through this object only, so tests can run them over in-memory buffers.
class Console {
 public:
  virtual ~Console() = default;

  virtual bool stdin_is_terminal() const = 0;
  virtual bool stdout_is_terminal() const = 0;
  virtual bool stderr_is_terminal() const = 0;
  /// True when standard output is a terminal that shows colour sequences as colour (on Windows,
  /// a console whose VT processing could be turned on).
  virtual bool stdout_shows_colour() const { return stdout_is_terminal(); }

  /// Writes to standard output (buffered until `flush_out`).
  virtual void out(std::string_view text) = 0;
  /// Flushes standard output; an error is an Io error.
  virtual Result<void> flush_out() = 0;

  /// Writes to standard error at once, holding the standard-error lock while it writes. It
  /// therefore waits while a progress indicator is drawing.
  void err(std::string_view text) {
    std::lock_guard lock(stderr_lock());
    err_unlocked(text);
  }
  /// Writes to standard error without taking the lock: for the holder of the lock only.
  virtual void err_unlocked(std::string_view text) = 0;

  /// Reads one line from standard input, without its line break; nothing at end of input.
  virtual Result<std::optional<std::string>> read_line() = 0;
  /// Waits at most `limit` for a whole line of standard input and reads it, as `read_line`
  /// would. A terminal in its normal line mode hands over whole lines only, so nothing typed
  /// after the wait is taken from a later `read_line`; the terminal's mode is not changed.
  virtual Result<WaitedLine> read_line_within(std::chrono::milliseconds limit) = 0;

  /// The size of the terminal on standard output (or standard error), when there is one.
  virtual std::optional<TerminalSize> terminal_size() const = 0;

  /// True once the other end of the streams is gone: standard input hung up (a terminal that
  /// hung up, a pipe or socket whose writer closed it), or standard output or error a broken
  /// pipe. A file, `/dev/null` or a live terminal is never gone. Waits for nothing.
  virtual bool connection_lost() const { return false; }

  /// The process-wide lock that a progress indicator holds while it draws on standard error.
  virtual std::mutex& stderr_lock() = 0;

  /// File descriptors of the streams, for the terminal layer; -1 when there is none (tests).
  virtual int in_fd() const { return -1; }
  virtual int out_fd() const { return -1; }
  virtual int err_fd() const { return -1; }
};

/// The console over real file descriptors (0, 1 and 2 unless told otherwise).
class RealConsole final : public Console {
 public:
  RealConsole();
  RealConsole(int in_fd, int out_fd, int err_fd);
  ~RealConsole() override;

  bool stdin_is_terminal() const override { return in_tty_; }
  bool stdout_is_terminal() const override { return out_tty_; }
  bool stderr_is_terminal() const override { return err_tty_; }
  bool stdout_shows_colour() const override { return out_colour_; }
  void out(std::string_view text) override;
  Result<void> flush_out() override;
  void err_unlocked(std::string_view text) override;
  Result<std::optional<std::string>> read_line() override;
  Result<WaitedLine> read_line_within(std::chrono::milliseconds limit) override;
  std::optional<TerminalSize> terminal_size() const override;
  bool connection_lost() const override;
  std::mutex& stderr_lock() override;
  int in_fd() const override { return in_; }
  int out_fd() const override { return out_; }
  int err_fd() const override { return err_; }

 private:
  /// Writes all of `text` to `fd`; the system's error number on failure, else 0.
  static int write_all(int fd, std::string_view text);
  /// Adds what input has arrived to `in_buffer_`, or sets `in_eof_` at its end.
  Result<void> read_more();
  /// Waits at most `limit` until a read of standard input would not block (a console: until it
  /// holds the end of a line); false when the time passed first.
  Result<bool> input_within(std::chrono::milliseconds limit);
  /// The next whole line of `in_buffer_` (the rest of it once input has ended), taken out.
  std::optional<std::string> take_line();

  int in_, out_, err_;
  bool in_tty_, out_tty_, err_tty_;
  bool out_colour_;
  std::string out_buffer_;
  std::string in_buffer_;
  bool in_eof_ = false;
  /// Console modes to put back when the console goes away (Windows), as (handle, mode).
  std::vector<std::pair<void*, unsigned long>> restore_;
};

}  // namespace velmora
