#include <signal.h>

#include <atomic>
#include <iterator>

#include "platform/process/signals/stop_signal_hold.hpp"

namespace velmora {
namespace {

constexpr int kHeldSignals[] = {SIGHUP, SIGTERM, SIGQUIT, SIGINT};

/// The first signal that arrived during the outermost hold. A handler can reach nothing else.
std::atomic<int> held_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_held_signal(int signal) {
  int none = 0;
  held_signal.compare_exchange_strong(none, signal);
}

bool hold_in_place() {
  struct sigaction current {};
  return ::sigaction(SIGTERM, nullptr, &current) == 0 && current.sa_handler == &on_held_signal;
}

}  // namespace

struct StopSignalHold::Saved {
  struct sigaction handlers[std::size(kHeldSignals)];
};

StopSignalHold::StopSignalHold() {
  if (hold_in_place()) return;
  saved_ = std::make_unique<Saved>();
  held_signal.store(0);
  // A handler rather than a blocked mask: the signal may be delivered to any thread (the
  // progress indicator's, the resolver's), and a handler catches it in all of them.
  struct sigaction handler {};
  handler.sa_handler = &on_held_signal;
  handler.sa_flags = SA_RESTART;
  sigemptyset(&handler.sa_mask);
  for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
    ::sigaction(kHeldSignals[i], &handler, &saved_->handlers[i]);
  }
}

StopSignalHold::~StopSignalHold() {
  if (!saved_) return;
  for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
    ::sigaction(kHeldSignals[i], &saved_->handlers[i], nullptr);
  }
  if (const int signal = held_signal.exchange(0); signal != 0) ::raise(signal);
}

}  // namespace velmora
