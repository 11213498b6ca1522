#include <atomic>

#include "platform/base/windows_api.hpp"
#include "platform/process/signals/stop_signal_hold.hpp"

namespace velmora {
namespace {

constexpr DWORD kNoEvent = MAXDWORD;

/// The first console event that arrived during the outermost hold.
std::atomic<DWORD> held_event{kNoEvent};
/// Set when the outermost hold ends; a close, logoff or shutdown event waits for it, because
/// the system ends the program as soon as the handler returns.
std::atomic<HANDLE> hold_released{nullptr};
std::atomic<bool> holding{false};

/// How long a close event waits: the system ends a program whose handler takes longer than
/// about five seconds anyway.
constexpr DWORD kCloseWaitMs = 4500;

BOOL WINAPI on_console_event(DWORD event) {
  DWORD none = kNoEvent;
  held_event.compare_exchange_strong(none, event);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  if (const HANDLE released = hold_released.load()) ::WaitForSingleObject(released, kCloseWaitMs);
  return FALSE;
}

}  // namespace

struct StopSignalHold::Saved {
  windows::UniqueHandle released;
};

StopSignalHold::StopSignalHold() {
  if (holding.exchange(true)) return;
  saved_ = std::make_unique<Saved>();
  saved_->released = windows::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  held_event.store(kNoEvent);
  hold_released.store(saved_->released.get());
  ::SetConsoleCtrlHandler(&on_console_event, TRUE);
}

StopSignalHold::~StopSignalHold() {
  if (!saved_) return;
  ::SetConsoleCtrlHandler(&on_console_event, FALSE);
  const DWORD event = held_event.exchange(kNoEvent);
  holding.store(false);
  if (event == kNoEvent) {
    hold_released.store(nullptr);
    return;
  }
  // What the console's default handling does with each of these events.
  if (saved_->released) ::SetEvent(saved_->released.get());
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace velmora
