#include <io.h>
#include <windows.h>

#include <chrono>

#include "platform/base/unicode/wide_text.hpp"
#include "platform/console/terminal_rescue.hpp"
#include "tui/terminal.hpp"

namespace velmora {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

HANDLE handle_of(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

/// The bytes a POSIX terminal sends for the key of `event`, so that one decoder serves both
/// systems: arrows as ESC [ A..D, Enter as CR, Esc as a lone ESC (the console reports Esc with
/// no character), control chords as their control byte, every other character as UTF-8.
std::string key_bytes(const KEY_EVENT_RECORD& event, char16_t& pending_high) {
  // Matched by key code first, because arrows carry no character and would be dropped by the zero
  // check below.
  switch (event.wVirtualKeyCode) {
    case VK_UP:
      return "\x1b[A";
    case VK_DOWN:
      return "\x1b[B";
    case VK_RIGHT:
      return "\x1b[C";
    case VK_LEFT:
      return "\x1b[D";
    case VK_ESCAPE:
      return "\x1b";
    case VK_RETURN:
      return "\r";
    default:
      break;
  }
  const auto c = static_cast<char16_t>(event.uChar.UnicodeChar);
  // Keys without a character, such as Shift alone, add no input.
  if (c == 0) return {};
  // A character beyond U+FFFF comes as two events. For U+1F600 the first, D83D, is held back; the
  // second, DE00, completes the pair, and both are converted together into four bytes.
  if (c >= 0xD800 && c <= 0xDBFF) {
    pending_high = c;
    return {};
  }
  std::u16string units;
  if (c >= 0xDC00 && c <= 0xDFFF && pending_high != 0) units.push_back(pending_high);
  // Cleared after any other character too, so an old high half cannot join a later low one.
  pending_high = 0;
  units.push_back(c);
  return wtf8_from_utf16(units);
}

}  // namespace

struct RawMode::Saved {
  HANDLE handle;
  DWORD mode;
  /// Put back on a console control event while raw mode is on; let go once it is restored.
  std::optional<RescuedModes> rescue;
};

RawMode::RawMode(int fd, std::unique_ptr<Saved> saved) : fd_(fd), saved_(std::move(saved)) {}

// Leaves the source with a null saved_, so its destructor does not restore the mode early.
RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(std::move(other.saved_)) {}

Result<RawMode> RawMode::enable(int fd) {
  auto saved = std::make_unique<Saved>();
  saved->handle = handle_of(fd);
  if (!::GetConsoleMode(saved->handle, &saved->mode)) {
    return fail(CommandError::io(static_cast<int>(::GetLastError())));
  }
  // Keys one by one, not echoed, Ctrl-C as a key rather than an interrupt.
  const DWORD raw =
      saved->mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                        ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
  saved->rescue.emplace(fd);
  if (!::SetConsoleMode(saved->handle, raw)) {
    return fail(CommandError::io(static_cast<int>(::GetLastError())));
  }
  return RawMode(fd, std::move(saved));
}

Result<void> RawMode::disable() {
  if (!saved_) return {};
  // Taken out before the attempt, so the mode is restored at most once, even if the call fails.
  const std::unique_ptr<Saved> saved = std::move(saved_);
  if (!::SetConsoleMode(saved->handle, saved->mode)) {
    return fail(CommandError::io(static_cast<int>(::GetLastError())));
  }
  return {};
}

RawMode::~RawMode() { (void)disable(); }

Result<bool> Terminal::fill(milliseconds timeout) {
  const HANDLE input = handle_of(console_.in_fd());
  const bool forever = timeout.count() < 0;
  // A fixed deadline is needed because mouse, focus and key-release records also end a wait; each
  // round then waits only for the time left.
  const auto deadline = SteadyClock::now() + (forever ? milliseconds(0) : timeout);
  DWORD mode = 0;
  if (!::GetConsoleMode(input, &mode)) {
    // Not a console: plain bytes, as they come.
    char chunk[256];
    DWORD n = 0;
    if (!::ReadFile(input, chunk, sizeof chunk, &n, nullptr) || n == 0) {
      return fail(CommandError::io_text("the terminal closed its input"));
    }
    pending_.append(chunk, n);
    return true;
  }
  // Lives outside the loop, so a batch holding nothing but a high half goes back to waiting
  // without losing it.
  char16_t pending_high = 0;
  for (;;) {
    DWORD wait = INFINITE;
    if (!forever) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<DWORD>(left);
    }
    const DWORD ready = ::WaitForSingleObject(input, wait);
    if (ready == WAIT_TIMEOUT) return false;
    if (ready != WAIT_OBJECT_0) return fail(CommandError::io(static_cast<int>(::GetLastError())));
    INPUT_RECORD records[32];
    DWORD count = 0;
    if (!::ReadConsoleInputW(input, records, 32, &count)) {
      return fail(CommandError::io(static_cast<int>(::GetLastError())));
    }
    const std::size_t before = pending_.size();
    for (DWORD i = 0; i < count; ++i) {
      // Key releases are skipped, or each press would count twice.
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      const auto& key = records[i].Event.KeyEvent;
      const std::string bytes = key_bytes(key, pending_high);
      // A held key may come as one record with a count: 3 for the up arrow appends its sequence
      // three times. A count of 0 is treated as one press.
      for (WORD repeat = 0; repeat < std::max<WORD>(key.wRepeatCount, 1); ++repeat) {
        pending_ += bytes;
      }
    }
    // A batch that added no bytes is not input, so the loop waits again.
    if (pending_.size() > before) return true;
  }
}

std::optional<TerminalSize> Terminal::size() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(handle_of(console_.out_fd()), &info)) {
    // The window is measured, not the buffer, which may hold many more lines of scrollback. Both
    // edges are inclusive: Left 0 and Right 119 make 120 columns.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (columns > 0 && rows > 0) {
      return TerminalSize{static_cast<std::uint16_t>(columns), static_cast<std::uint16_t>(rows)};
    }
  }
  return console_.terminal_size();
}

}  // namespace velmora
