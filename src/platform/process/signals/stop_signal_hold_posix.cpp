#include <signal.h>

#include "platform/base/process_state/stop_signal_handlers_posix.hpp"
#include "platform/process/signals/stop_signal_hold.hpp"

namespace velmora {
namespace {

/// The first signal that arrived during the outermost hold.
FirstStopSignal held_signal;

/// The hold's handler, as installed.
struct sigaction hold_handler() {
  struct sigaction handler {};
  handler.sa_handler = &record_first_stop_signal<&held_signal>;
  handler.sa_flags = SA_RESTART;
  return handler;
}

bool hold_in_place() {
  struct sigaction current {};
  return ::sigaction(SIGTERM, nullptr, &current) == 0 && same_handler(current, hold_handler());
}

}  // namespace

struct StopSignalHold::Saved {
  StopHandlersBefore before;
};

StopSignalHold::StopSignalHold() {
  if (hold_in_place()) return;
  saved_ = std::make_unique<Saved>();
  (void)held_signal.take();  // what an earlier hold caught it has acted on
  // A handler rather than a blocked mask: the signal may be delivered to any thread (the
  // progress indicator's, the resolver's), and a handler catches it in all of them.
  install_stop_handler(hold_handler(), saved_->before, IgnoredStopSignals::Catch);
}

StopSignalHold::~StopSignalHold() {
  if (!saved_) return;
  restore_stop_handlers(saved_->before);
  if (const int signal = held_signal.take(); signal != 0) ::raise(signal);
}

}  // namespace velmora
