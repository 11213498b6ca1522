#pragma once

// The terminal layer: raw mode, keys and the inline region menus draw in.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/command_error.hpp"
#include "platform/console/console.hpp"
#include "platform/console/terminal_rescue.hpp"
#include "tui/keys.hpp"
#include "tui/menu_model.hpp"

namespace velmora {

/// Raw mode on a terminal, switched off again (the saved settings restored) when the owner
/// goes away, on every path.
class RawMode {
 public:
  /// Switches the terminal on `fd` to raw mode; an Io error when it cannot.
  static Result<RawMode> enable(int fd);

  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  ~RawMode();

  /// Restores the saved settings now; an Io error when that fails. Safe to call twice.
  Result<void> disable();

 private:
  struct Saved;
  RawMode(int fd, std::unique_ptr<Saved> saved);
  int fd_;
  std::unique_ptr<Saved> saved_;
};

/// The interactive terminal of a console: keys from standard input, drawing on standard
/// output (through the console, so it keeps its order with other output), the terminal size
/// and the text cursor. If the cursor is still hidden when this goes away, it tries once more
/// to show it and reports a failure on standard error.
class Terminal {
 public:
  explicit Terminal(Console& console) : console_(console) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  /// Waits, without a time limit, for the next key press.
  Result<Key> read_key();
  /// The terminal's size, when it has one.
  std::optional<TerminalSize> size() const;
  /// The cursor's row (0 at the top), asked of the terminal; nothing when it does not answer
  /// within `timeout`.
  std::optional<std::size_t> cursor_row(std::chrono::milliseconds timeout);

  /// Queues `text` for standard output.
  void write(std::string_view text) { console_.out(text); }
  /// Sends what is queued; an Io error when that fails.
  Result<void> flush() { return console_.flush_out(); }

  Result<void> hide_cursor();
  Result<void> show_cursor();

 private:
  /// Reads whatever input arrives within `timeout` (forever when negative) into `pending_`;
  /// false when nothing came in time.
  Result<bool> fill(std::chrono::milliseconds timeout);

  Console& console_;
  std::string pending_;  // input read but not used yet
  bool cursor_hidden_ = false;
  std::optional<RescuedCursor> cursor_rescue_;  // shown by a stop signal while hidden
};

/// A block of lines below the cursor, the full width of the terminal, redrawn in place.
class InlineRegion {
 public:
  /// Places a region of `height` lines (at most the terminal's height) at the cursor,
  /// scrolling the screen first when fewer lines remain below it, and hides the cursor.
  static Result<InlineRegion> open(Terminal& terminal, std::size_t height);

  /// The lines the region has now.
  std::size_t height() const { return height_; }
  /// Places the region again at its top line and clears it when the terminal's size changed
  /// since the last picture.
  Result<void> fit_to_terminal();
  /// Draws `lines` (one per region line), each cut to the terminal's width, and leaves the
  /// cursor on the region's last line.
  Result<void> draw(const std::vector<MenuLine>& lines);

 private:
  InlineRegion(Terminal& terminal, std::size_t wanted) : terminal_(&terminal), wanted_(wanted) {}
  /// Puts the region's top at `row`, scrolling when it would not fit.
  Result<void> place(std::size_t row);

  Terminal* terminal_;
  std::size_t wanted_;
  std::size_t height_ = 0;
  std::size_t top_ = 0;
  TerminalSize size_;
};

}  // namespace velmora
