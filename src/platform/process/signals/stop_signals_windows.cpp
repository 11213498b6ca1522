#include "platform/process/signals/stop_signals.hpp"

namespace velmora {

// The console's interrupt, close, logoff and shutdown events reach the program on a thread of
// their own; the pseudo-terminal's wait catches the interrupt and ends the login's job itself.
struct StopSignals::Saved {};

StopSignals::StopSignals() = default;
StopSignals::~StopSignals() = default;

std::uint32_t StopSignals::exit_status() const { return 0; }

int stop_signal_received() { return 0; }

}  // namespace velmora
