/*
 * Turns terminal input into keys and draws a menu region with escape sequences. Input collects in
 * pending_, which read_key and cursor_row share: each removes just the bytes it used, so keys
 * typed during a cursor query stay for the next read_key. An InlineRegion starts with open, which
 * finds the cursor, hides it and places the region; after that fit_to_terminal follows size
 * changes and draw repaints the lines.
 */
#include "tui/terminal.hpp"

#include <algorithm>

#include "platform/console/terminal_codes.hpp"
#include "platform/text/printable_text.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// An ESC with nothing after it for this long is the Esc key, not the start of a sequence.
constexpr milliseconds kEscapeWait{40};
// How long opening a region waits for the cursor's position before it settles for the bottom line.
constexpr milliseconds kCursorQueryWait{200};

// Takes a row and column counted from 0, while the terminal counts from 1: position(0, 0) gives
// ESC [1;1H.
std::string position(std::size_t row, std::size_t column) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

std::string_view style_start(LineStyle style) {
  switch (style) {
    case LineStyle::Bold:
      return "\x1b[1m";
    case LineStyle::DarkGray:
      return "\x1b[90m";
    case LineStyle::Highlight:
      return "\x1b[1;36m";
    case LineStyle::Plain:
      break;
  }
  return "";
}

/// Finds a cursor-position answer "ESC [ row ; column R" in `input`: its start, its length
/// and the row it names (1-based).
struct PositionAnswer {
  std::size_t start, length, row;
};
// Tries each ESC [ in turn, since key presses may stand before the answer. In ESC [A followed by
// ESC [12;5R, the first has no digits and is passed over; the second gives start 3, length 7 and
// row 12. An answer that is still incomplete gives nothing, and the caller searches again once
// more bytes are in.
std::optional<PositionAnswer> find_position_answer(std::string_view input) {
  for (std::size_t at = input.find("\x1b["); at != std::string_view::npos;
       at = input.find("\x1b[", at + 1)) {
    std::size_t i = at + 2, row = 0, digits = 0;
    for (; i < input.size() && input[i] >= '0' && input[i] <= '9'; ++i, ++digits) {
      row = row * 10 + static_cast<std::size_t>(input[i] - '0');
    }
    if (digits == 0 || i >= input.size() || input[i] != ';') continue;
    std::size_t column_digits = 0;
    for (++i; i < input.size() && input[i] >= '0' && input[i] <= '9'; ++i) ++column_digits;
    if (column_digits == 0 || i >= input.size() || input[i] != 'R') continue;
    return PositionAnswer{at, i + 1 - at, row};
  }
  return std::nullopt;
}

}  // namespace

Terminal::~Terminal() {
  if (!cursor_hidden_) return;
  if (const auto shown = show_cursor(); !shown) {
    console_.err("Failed to show the cursor: " + shown.error().text() + "\n");
  }
}

Result<Key> Terminal::read_key() {
  for (;;) {
    if (pending_.empty()) {
      if (auto got = fill(milliseconds(-1)); !got) return fail(got.error());
    }
    auto decoded = decode_key(pending_, true);
    if (!decoded) {
      // The start of a key: wait a moment for the rest before deciding it is complete.
      auto more = fill(kEscapeWait);
      if (!more) return fail(more.error());
      if (*more) continue;
      // Nothing more came, so the bytes are decoded as they stand: a lone ESC becomes a key here.
      // The result is used without another check, so this call has to produce a key.
      decoded = decode_key(pending_, false);
    }
    pending_.erase(0, decoded->length);
    return decoded->key;
  }
}

std::optional<std::size_t> Terminal::cursor_row(milliseconds timeout) {
  write("\x1b[6n");
  if (!flush()) return std::nullopt;
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    if (const auto answer = find_position_answer(pending_)) {
      pending_.erase(answer->start, answer->length);
      // Back to counting from 0; a row of 0 stays 0, as subtracting would wrap the unsigned value.
      return answer->row > 0 ? answer->row - 1 : 0;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    // A negative timeout makes fill wait forever, so an expired deadline has to end here.
    if (left.count() <= 0) return std::nullopt;
    const auto got = fill(left);
    if (!got || !*got) return std::nullopt;
  }
}

Result<void> Terminal::hide_cursor() {
  // Set before the write, so that the destructor still tries to show the cursor if the flush
  // fails. The rescue is likewise in place before the cursor disappears.
  cursor_hidden_ = true;
  if (!cursor_rescue_) cursor_rescue_.emplace(console_.out_fd());
  write(kHideCursor);
  return flush();
}

Result<void> Terminal::show_cursor() {
  write(kShowCursor);
  if (auto flushed = flush(); !flushed) return flushed;
  // Cleared after a successful flush only; on failure the flag and the rescue stay for another
  // try.
  cursor_hidden_ = false;
  cursor_rescue_.reset();
  return {};
}

Result<InlineRegion> InlineRegion::open(Terminal& terminal, std::size_t height) {
  InlineRegion region(terminal, height);
  region.size_ = terminal.size().value_or(TerminalSize{80, 24});
  const std::size_t rows = region.size_.rows;
  // A terminal that does not say where the cursor is: take the bottom line.
  const std::size_t row =
      std::min(terminal.cursor_row(kCursorQueryWait).value_or(rows - 1), rows - 1);
  if (auto hidden = terminal.hide_cursor(); !hidden) return fail(hidden.error());
  if (auto placed = region.place(row); !placed) return fail(placed.error());
  return region;
}

Result<void> InlineRegion::place(std::size_t row) {
  const std::size_t rows = size_.rows;
  // Computed from the wanted height, not the current one, so a region cut down by a small terminal
  // grows back when there is room.
  height_ = std::min(wanted_, rows);
  top_ = row;
  // With 24 rows, a height of 5 and row 22, the region would end 3 rows too low: 3 line breaks on
  // the bottom line scroll the screen, and the top becomes 19.
  if (top_ + height_ > rows) {
    // Scroll the screen up so the whole region fits below the cursor's line.
    terminal_->write(position(rows - 1, 0));
    terminal_->write(std::string(top_ + height_ - rows, '\n'));
    top_ = rows - height_;
  }
  terminal_->write(position(top_, 0));
  terminal_->write("\x1b[J");
  return terminal_->flush();
}

Result<void> InlineRegion::fit_to_terminal() {
  const auto now = terminal_->size();
  // An unknown size counts as unchanged, which leaves the region where it is.
  if (!now || (now->rows == size_.rows && now->columns == size_.columns)) return {};
  size_ = *now;
  return place(std::min<std::size_t>(top_, size_.rows - 1));
}

Result<void> InlineRegion::draw(const std::vector<MenuLine>& lines) {
  for (std::size_t i = 0; i < height_; ++i) {
    terminal_->write(position(top_ + i, 0));
    terminal_->write("\x1b[2K");
    // The line is already cleared at this point, so text of an earlier picture goes away even
    // where there is no new text.
    if (i >= lines.size() || lines[i].text.empty()) continue;
    const std::string printable = printable_text(lines[i].text);
    // Cut after the conversion, so the limit applies to what is really written. The result is a
    // view into the string above, which must outlive it.
    const std::string_view text = take_scalars(printable, size_.columns);
    const std::string_view style = style_start(lines[i].style);
    terminal_->write(style);
    terminal_->write(text);
    if (!style.empty()) terminal_->write(kResetStyle);
  }
  terminal_->write(position(top_ + height_ - 1, 0));
  return terminal_->flush();
}

}  // namespace velmora
