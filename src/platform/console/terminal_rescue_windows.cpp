#include <io.h>

#include <atomic>
#include <mutex>
#include <string_view>

#include "platform/base/windows_api.hpp"
#include "platform/console/terminal_codes.hpp"
#include "platform/console/terminal_rescue.hpp"

namespace velmora {
namespace {

/// What is recorded, for the control handler: a handle per kind (null when nothing is) and
/// the console input mode valid while `modes` is set.
struct Recorded {
  std::atomic<HANDLE> modes{nullptr};
  DWORD mode = 0;
  std::atomic<HANDLE> cursor{nullptr};
  std::atomic<HANDLE> line{nullptr};
};

Recorded recorded;
/// Guards recording and the installing of the handler.
std::mutex recording_mutex;
int recordings = 0;

HANDLE handle_of(int fd) {
  if (fd < 0) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

void write_all(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

/// Runs on a thread of its own that the system starts for the event. Returning FALSE lets the
/// next handler, in the end the system's own, end the program as the event asks.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  if (const HANDLE handle = recorded.line.load()) write_all(handle, kEraseLine);
  if (const HANDLE handle = recorded.modes.load()) ::SetConsoleMode(handle, recorded.mode);
  if (const HANDLE handle = recorded.cursor.load()) write_all(handle, kShowCursor);
  return FALSE;
}

/// Records `handle` in `slot` (after `prepare`, under the mutex) when the slot is free.
template <class Prepare>
bool record(std::atomic<HANDLE>& slot, HANDLE handle, Prepare prepare) {
  if (handle == nullptr) return false;
  std::lock_guard lock(recording_mutex);
  if (slot.load() != nullptr || !prepare()) return false;
  slot.store(handle);
  if (recordings++ == 0) ::SetConsoleCtrlHandler(&on_console_event, TRUE);
  return true;
}

void release(std::atomic<HANDLE>& slot) {
  std::lock_guard lock(recording_mutex);
  slot.store(nullptr);
  if (--recordings == 0) ::SetConsoleCtrlHandler(&on_console_event, FALSE);
}

}  // namespace

RescuedModes::RescuedModes(int fd) {
  const HANDLE handle = handle_of(fd);
  recorded_ = record(recorded.modes, handle,
                     [handle] { return ::GetConsoleMode(handle, &recorded.mode) != 0; });
}
RescuedModes::~RescuedModes() {
  if (recorded_) release(recorded.modes);
}

RescuedCursor::RescuedCursor(int fd) {
  recorded_ = record(recorded.cursor, handle_of(fd), [] { return true; });
}
RescuedCursor::~RescuedCursor() {
  if (recorded_) release(recorded.cursor);
}

RescuedLine::RescuedLine(int fd) {
  recorded_ = record(recorded.line, handle_of(fd), [] { return true; });
}
RescuedLine::~RescuedLine() {
  if (recorded_) release(recorded.line);
}

}  // namespace velmora
