/*
 * Runs a piece of work under a deadline and checks both outcomes: a result when the work ends in
 * time, and an empty value when it does not. In the late case the work keeps running after the
 * call has returned, so the test holds it at a gate, checks the caller came back, and only then
 * lets it finish.
 */
#include "platform/base/call_with_deadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/gate.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CallWithDeadline, GivesTheResultOfAWorkThatEndsInTime) {
  const auto value = call_with_deadline(Clock::now() + 5s, [] { return std::string("done"); });
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "done");
}

TEST(CallWithDeadline, LeavesALateWorkAtTheDeadlineAndLetsItFinishWithWhatItOwns) {
  // The work outlives the call: what it touches is shared with it, never the caller's.
  struct Shared {
    testing::Gate gate;
    std::atomic<bool> finished{false};
  };
  auto shared = std::make_shared<Shared>();
  const auto started = Clock::now();
  const auto value = call_with_deadline(started + 100ms, [shared] {
    shared->gate.wait();
    shared->finished = true;
    return 7;
  });
  const auto waited = Clock::now() - started;
  EXPECT_FALSE(value.has_value());
  // The lower bound leaves 10 ms of slack below the 100 ms deadline.
  EXPECT_GE(waited, 90ms);
  EXPECT_LT(waited, 2s);
  EXPECT_FALSE(shared->finished.load());

  shared->gate.open();
  // Polls for up to 500 * 10 ms = 5 s, so work that never finishes fails the test instead of
  // hanging it.
  for (int i = 0; i < 500 && !shared->finished.load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(shared->finished.load());
}

}  // namespace
}  // namespace velmora
