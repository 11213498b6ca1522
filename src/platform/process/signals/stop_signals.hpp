#pragma once

// Catching the requests that end the program from outside while cleanup must still run.

#include <cstdint>
#include <memory>

namespace velmora {

/// While alive, the requests that end the program from outside are caught instead of ending it
/// at once, so that its owner can stop what it started and remove what it made first. On POSIX
/// these are the hang-up of the terminal (SIGHUP), SIGTERM, SIGQUIT and the interrupt (SIGINT);
/// the handlers in place before are restored when the owner goes away. One at a time.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  /// The status the program ends with after the first request that arrived (128 + the signal
  /// number on POSIX); 0 while none has.
  std::uint32_t exit_status() const;

 private:
  struct Saved;  ///< what was in place before, restored at the end
  std::unique_ptr<Saved> saved_;
};

/// The first stop request caught since the live `StopSignals` was made, as its signal number;
/// 0 when none arrived or none is being caught. Safe to call from any thread.
int stop_signal_received();

}  // namespace velmora
