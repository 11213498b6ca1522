/*
 * Backs the clock interface with the standard steady clock and a thread sleep.
 */
#include "platform/clock.hpp"

#include <thread>

namespace velmora {

std::chrono::steady_clock::time_point RealClock::now() { return std::chrono::steady_clock::now(); }

void RealClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace velmora
