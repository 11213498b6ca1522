#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::testing {

/// A pseudo-terminal pair for tests: the program under test gets the slave side as its
/// terminal; the test reads what was drawn from the master side and types keys into it.
class Pty {
 public:
  /// Opens a pair with the given size; `ok()` says whether that worked.
  Pty(unsigned short rows, unsigned short columns);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  /// Reads from the master until `timeout` passes or, when `until` is not empty, until the
  /// text read so far contains it. Returns everything read by this call.
  std::string read(std::chrono::milliseconds timeout, std::string_view until = {});

  /// Starts a thread that keeps reading the master into `output()` and answers cursor-position
  /// queries (ESC[6n) with the given 1-based row and column, as a terminal would.
  void start_reader(int cursor_row = 1, int cursor_column = 1);
  /// Everything the reader thread has seen so far.
  std::string output() const;
  /// Waits until `output()` contains `text` (counting from `from`); false on time-out.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout, std::size_t from = 0);

  /// Types `keys` into the terminal.
  void write(std::string_view keys);
  /// Closes the master side: the slave sees a hang-up.
  void close_master();

 private:
  void reader_loop();

  int master_ = -1;
  int slave_ = -1;
  int cursor_row_ = 1, cursor_column_ = 1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable grew_;
  std::string output_;
};

/// A program started as `start_on_terminal` starts it, killed and reaped when the owner goes.
class PtyChild {
 public:
  PtyChild(const Pty& pty, const std::string& program, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid_ > 0; }
  /// The exit status (128 + signal when killed), waiting at most `timeout`; nothing while it
  /// still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  int pid_ = -1;
  std::optional<int> status_;
};

/// True when the terminal on `fd` is in its normal line mode (canonical input and echo).
bool in_cooked_mode(int fd);

/// Starts `program` with `args` and exactly `env`, in a session of its own whose controlling
/// terminal is the slave side of `pty` (also its standard streams), without core dumps. Returns
/// its process id, or -1.
int start_on_terminal(const Pty& pty, const std::string& program,
                      const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env);

/// The exit status of the process `pid` (128 + the signal that ended it) once it has ended,
/// waiting at most `timeout`; nothing while it still runs (it is left running).
std::optional<int> exit_status_within(int pid, std::chrono::milliseconds timeout);

/// Waits for the process `pid` to end: its exit status, or 128 + the signal that ended it; -1
/// when it was still running after `timeout` (it is then killed).
int wait_for_exit(int pid, std::chrono::milliseconds timeout);

}  // namespace velmora::testing
