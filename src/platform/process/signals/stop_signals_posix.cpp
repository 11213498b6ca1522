#include <signal.h>

#include <atomic>

#include "platform/process/signals/stop_signals.hpp"

namespace velmora {
namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGTERM, SIGQUIT, SIGINT};

/// The first stop signal caught. A signal handler can reach nothing but such a flag.
std::atomic<int> received_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_stop_signal(int signal) {
  int none = 0;
  received_signal.compare_exchange_strong(none, signal);
}

}  // namespace

/// The handlers in place before, by position in `kStopSignals`.
struct StopSignals::Saved {
  struct sigaction handlers[std::size(kStopSignals)];
};

StopSignals::StopSignals() : saved_(std::make_unique<Saved>()) {
  received_signal.store(0);
  struct sigaction handler {};
  handler.sa_handler = on_stop_signal;
  sigemptyset(&handler.sa_mask);
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], &handler, &saved_->handlers[i]);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], &saved_->handlers[i], nullptr);
  }
}

std::uint32_t StopSignals::exit_status() const {
  const int signal = received_signal.load();
  return signal == 0 ? 0 : static_cast<std::uint32_t>(128 + signal);
}

int stop_signal_received() { return received_signal.load(); }

}  // namespace velmora
