#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/windows_api.hpp"
#include "platform/console/console.hpp"

namespace velmora {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

/// True for the named pipe through which an MSYS2 or Cygwin terminal (mintty) gives a program
/// its terminal: "\msys-XXXX-ptyN-from-master" or "\cygwin-XXXX-ptyN-to-master".
bool is_msys_terminal_pipe(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_PIPE) return false;
  std::array<char, sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t)> buffer{};
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                      static_cast<DWORD>(buffer.size()))) {
    return false;
  }
  const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  const bool msys = name.starts_with(L"\\msys-") || name.starts_with(L"\\cygwin-");
  return msys && name.find(L"-pty") != std::wstring_view::npos &&
         name.find(L"-master") != std::wstring_view::npos;
}

bool is_terminal(int fd) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  return is_console(handle) || is_msys_terminal_pipe(handle);
}

/// Keys can be read one by one from a console only: a terminal pipe of mintty delivers what
/// the MSYS runtime's line editing lets through, which a program outside that runtime cannot
/// change, so input from one takes the way of input that is not a terminal.
bool is_key_input(int fd) {
  const HANDLE handle = handle_of(fd);
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && is_console(handle);
}

/// What turning on VT processing for an output stream gave.
struct VtOutput {
  bool shown = true;              ///< control sequences take effect (or go on as bytes)
  std::optional<DWORD> old_mode;  ///< the console mode to put back, when it was changed
};

/// Turns on the console's handling of VT sequences (colours, cursor movement) for an output
/// console. Anything but a console passes the sequences on as bytes; a console that refuses
/// the mode (before Windows 10) would print them as text.
VtOutput enable_vt_output(int fd) {
  const HANDLE handle = handle_of(fd);
  DWORD mode = 0;
  if (!::GetConsoleMode(handle, &mode)) return {};
  const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  if (wanted == mode) return {};
  if (!::SetConsoleMode(handle, wanted)) return {false, std::nullopt};
  return {true, mode};
}

}  // namespace

RealConsole::RealConsole() : RealConsole(0, 1, 2) {}

RealConsole::RealConsole(int in_fd, int out_fd, int err_fd)
    : in_(in_fd),
      out_(out_fd),
      err_(err_fd),
      in_tty_(is_key_input(in_fd)),
      out_tty_(is_terminal(out_fd)),
      err_tty_(is_terminal(err_fd)),
      out_colour_(out_tty_) {
  // Every byte the program writes is the byte that arrives: no "\n" to "\r\n" translation.
  for (const int fd : {in_fd, out_fd, err_fd}) ::_setmode(fd, _O_BINARY);
  for (const int fd : {out_fd, err_fd}) {
    const VtOutput vt = enable_vt_output(fd);
    if (vt.old_mode) restore_.emplace_back(handle_of(fd), *vt.old_mode);
    if (fd == out_fd && !vt.shown) out_colour_ = false;
  }
}

RealConsole::~RealConsole() {
  (void)flush_out();
  for (const auto& [handle, mode] : restore_) {
    ::SetConsoleMode(static_cast<HANDLE>(handle), static_cast<DWORD>(mode));
  }
}

// As UTF-16 to a console, so it shows whatever the console's code page, and as the bytes
// themselves anywhere else.
int RealConsole::write_all(int fd, std::string_view text) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return ERROR_INVALID_HANDLE;
  if (text.empty()) return 0;
  if (is_console(handle)) {
    const std::wstring wide = windows::wide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
      if (!::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr)) {
        return windows::last_error();
      }
      rest.remove_prefix(written);
    }
    return 0;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr)) return windows::last_error();
    text.remove_prefix(written);
  }
  return 0;
}

Result<void> RealConsole::read_more() {
  const HANDLE handle = handle_of(in_);
  if (is_console(handle)) {
    // The console gives characters, not bytes of some code page: read them as UTF-16. A line
    // longer than one read comes in several, which follow at once, as the line is complete.
    std::wstring text;
    wchar_t chunk[1024];
    for (;;) {
      DWORD n = 0;
      if (!::ReadConsoleW(handle, chunk, 1024, &n, nullptr)) {
        return fail(CommandError::io(windows::last_error()));
      }
      text.append(chunk, n);
      if (n < 1024 || std::wstring_view(chunk, n).find(L'\n') != std::wstring_view::npos) break;
    }
    // Ctrl-Z at the start of a line ends the input, as in every console program.
    if (text.starts_with(L'\x1a') && in_buffer_.empty()) {
      in_eof_ = true;
      return {};
    }
    if (text.empty()) in_eof_ = true;
    in_buffer_ += windows::narrow(text);
    return {};
  }
  char chunk[4096];
  DWORD n = 0;
  if (!::ReadFile(handle, chunk, sizeof chunk, &n, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
      return fail(CommandError::io(static_cast<int>(error)));
    }
    n = 0;
  }
  if (n == 0) in_eof_ = true;
  in_buffer_.append(chunk, n);
  return {};
}

namespace {

/// True when the console's input holds the key that ends a line: a line read then returns at
/// once.
bool console_line_waiting(HANDLE handle) {
  DWORD count = 0;
  if (!::GetNumberOfConsoleInputEvents(handle, &count) || count == 0) return false;
  std::vector<INPUT_RECORD> records(count);
  DWORD got = 0;
  if (!::PeekConsoleInputW(handle, records.data(), count, &got)) return false;
  for (DWORD i = 0; i < got; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    if (key.bKeyDown && (key.uChar.UnicodeChar == L'\r' || key.wVirtualKeyCode == VK_RETURN)) {
      return true;
    }
  }
  return false;
}

/// True when a pipe holds bytes, or `handle` is no pipe (a read of a file does not block), or
/// its writer has gone (the read sees the end).
bool pipe_readable(HANDLE handle) {
  DWORD available = 0;
  if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) return true;
  return available > 0;
}

}  // namespace

// A console's input handle is signalled by any event (a key, a click, the focus), and a line
// read blocks until the line ends, so the wait looks for the end of a line among the events
// without taking them.
Result<bool> RealConsole::input_within(std::chrono::milliseconds limit) {
  using std::chrono::steady_clock;
  const HANDLE handle = handle_of(in_);
  const bool console = is_console(handle);
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    if (console ? console_line_waiting(handle) : pipe_readable(handle)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    DWORD events = 0;
    if (console && ::GetNumberOfConsoleInputEvents(handle, &events) && events == 0) {
      ::WaitForSingleObject(handle, static_cast<DWORD>(left.count()));
      continue;
    }
    // Events that end no line keep the handle signalled, and a pipe cannot be waited on:
    // look again shortly.
    ::Sleep(static_cast<DWORD>(std::min<std::int64_t>(left.count(), 50)));
  }
}

// A console or pipe that went away shows itself only when read or written.
bool RealConsole::connection_lost() const { return false; }

std::optional<TerminalSize> RealConsole::terminal_size() const {
  for (const int fd : {out_, err_, in_}) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(handle_of(fd), &info)) {
      const int columns = info.srWindow.Right - info.srWindow.Left + 1;
      const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
      if (columns > 0 && rows > 0) {
        return TerminalSize{static_cast<std::uint16_t>(columns), static_cast<std::uint16_t>(rows)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace velmora
