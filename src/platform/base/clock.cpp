/*
 * Backs the clock interface with the standard clocks and a thread sleep.
 */
#include "platform/base/clock.hpp"

#include <thread>

namespace velmora {

std::chrono::steady_clock::time_point RealClock::now() { return std::chrono::steady_clock::now(); }

std::int64_t RealClock::wall_ms() {
  // System time can be adjusted while the program runs, so measure intervals with now().
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void RealClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace velmora
