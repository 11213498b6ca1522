#include "platform/process/signals/stop_signals.hpp"

#include "platform/base/process_state/stop_signal_handlers_posix.hpp"

namespace velmora {
namespace {

/// The first stop signal caught while a `StopSignals` lives.
FirstStopSignal received_signal;

}  // namespace

struct StopSignals::Saved {
  StopHandlersBefore before;
};

StopSignals::StopSignals() : saved_(std::make_unique<Saved>()) {
  (void)received_signal.take();  // what an earlier owner caught is its own
  struct sigaction handler {};
  handler.sa_handler = &record_first_stop_signal<&received_signal>;
  install_stop_handler(handler, saved_->before, IgnoredStopSignals::Catch);
}

StopSignals::~StopSignals() { restore_stop_handlers(saved_->before); }

std::uint32_t StopSignals::exit_status() const {
  const int signal = received_signal.get();
  return signal == 0 ? 0 : static_cast<std::uint32_t>(128 + signal);
}

int stop_signal_received() { return received_signal.get(); }

}  // namespace velmora
