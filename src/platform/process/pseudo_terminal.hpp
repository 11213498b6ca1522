#pragma once

// Running a child on a pseudo-terminal (ConPTY on Windows) and copying its output.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

/// A program to start on a pseudo-terminal: found on the `PATH` of `env`, given `args` after its
/// name and exactly the environment `env`.
struct TerminalCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  /// A folder the program works in that must not outlive it (empty for none): should this
  /// program be killed outright while the command runs, it is removed with everything in it
  /// once the command has been ended (POSIX; on Windows a later sweep removes it).
  std::string remove_if_killed = {};
};

/// How a program on a pseudo-terminal ended.
struct TerminalExit {
  std::uint32_t code = 0;             ///< the exit code; 1 when a signal ended it
  std::optional<std::string> signal;  ///< the signal's name ("SIGTERM") when one ended it
  bool interrupted = false;           ///< a stop request ended the wait (see `wait`)
  bool success() const { return code == 0 && !signal && !interrupted; }
};

/// Reads what the program writes to its terminal.
class TerminalReader {
 public:
  virtual ~TerminalReader() = default;
  /// Reads up to `size` bytes: the count, 0 at the end of the output (or once the terminal is
  /// closed), or nothing on a read error. Interrupted reads are retried.
  virtual std::optional<std::size_t> read(char* buffer, std::size_t size) = 0;
};

/// A pseudo-terminal with one program on its terminal side, which runs in a session of its own
/// so that keyboard signals of the user's terminal reach this program only.
class PseudoTerminal {
 public:
  /// Opens a pseudo-terminal of `rows` × `columns`; fails with the system's error text.
  static std::expected<std::unique_ptr<PseudoTerminal>, std::string> open(std::uint16_t rows,
                                                                          std::uint16_t columns);
  virtual ~PseudoTerminal() = default;

  /// Starts `command` on the terminal side, then lets go of that side; fails with the system's
  /// error text (for example when the program is not found).
  virtual std::expected<void, std::string> spawn(const TerminalCommand& command) = 0;
  /// A reader of the program's output, usable from another thread.
  virtual std::expected<std::unique_ptr<TerminalReader>, std::string> reader() = 0;
  /// Waits for the program to end. A stop request caught by a live `StopSignals` (on Windows,
  /// an interrupt) ends the program and its process group instead: asked to end first, killed
  /// when anything of it is left after 2 seconds; the exit then says `interrupted`.
  virtual std::expected<TerminalExit, std::string> wait() = 0;
  /// Closes the pseudo-terminal: readers see the end of the output.
  virtual void close() = 0;
};

}  // namespace velmora
