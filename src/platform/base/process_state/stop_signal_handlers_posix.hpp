#pragma once

// The signals that end the program from outside, and the one way their handlers are put in
// place, taken back and made to remember the first that arrived.

#include <signal.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace velmora {

/// The requests that end the program from outside: the hang-up of its terminal, SIGTERM,
/// SIGQUIT and the interrupt (Ctrl-C).
inline constexpr std::array<int, 4> kStopSignals = {SIGHUP, SIGTERM, SIGQUIT, SIGINT};

/// The position of `signal` in `kStopSignals` (the last position for any other signal).
std::size_t stop_signal_index(int signal) noexcept;

/// The first stop signal that arrived, recorded by a handler (which can reach nothing but such
/// a flag) and read by the handler's owner.
class FirstStopSignal {
 public:
  /// Keeps `signal` unless one arrived before it.
  void record(int signal) noexcept {
    int none = 0;
    value_.compare_exchange_strong(none, signal);
  }
  /// The signal recorded; 0 while none is.
  int get() const noexcept { return value_.load(); }
  /// The signal recorded, forgetting it.
  int take() noexcept { return value_.exchange(0); }

 private:
  std::atomic<int> value_{0};
};
static_assert(std::atomic<int>::is_always_lock_free);

/// A handler that records a stop signal in `*first`, for `install_stop_handler`.
template <FirstStopSignal* first>
void record_first_stop_signal(int signal) {
  first->record(signal);
}

/// The handling of each stop signal before `install_stop_handler` replaced it, by position in
/// `kStopSignals`.
struct StopHandlersBefore {
  std::array<struct sigaction, kStopSignals.size()> handling{};
  std::array<bool, kStopSignals.size()> replaced{};
};

/// Whether a signal that the program ignores (one started in the background ignores SIGINT
/// and SIGQUIT from the start) is caught all the same.
enum class IgnoredStopSignals { Catch, StayIgnored };

/// Puts `handler` in place for every stop signal, keeping in `before` what it replaces; a signal
/// whose handling is `handler` already is left alone, and so, with `StayIgnored`, is one the
/// program ignores. While `handler` runs, the other stop signals wait.
void install_stop_handler(struct sigaction handler, StopHandlersBefore& before,
                          IgnoredStopSignals ignored);

/// Puts back what `install_stop_handler` replaced. With `handler`, only where `handler` is
/// still the one in place (one installed over it since is its owner's to take back).
void restore_stop_handlers(const StopHandlersBefore& before,
                           const struct sigaction* handler = nullptr);

/// True when the handling `action` is the handler of `handler`.
bool same_handler(const struct sigaction& action, const struct sigaction& handler) noexcept;

/// Makes the program ignore every stop signal (and SIGPIPE), as a guard that must outlive its
/// terminal does. Only system calls: safe in the child of a program with threads.
void ignore_stop_signals() noexcept;

}  // namespace velmora
