/*
 * Checks a spinner that a separate thread draws on stderr, by reading the bytes that reach a
 * pseudo-terminal. One start function waits before the first frame and the other draws it at once;
 * stop or the destructor erases the line. While the spinner is up it holds the console's stderr
 * lock, so other writers wait until the line is erased. On a stderr that is no terminal it does
 * nothing.
 */
#include "tui/progress_indicator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.hpp"
#include "support/pty.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Moves the cursor to column 1 and then clears the whole line, so later text starts where the
// spinner stood.
constexpr std::string_view kErase = "\x1b[1G\x1b[2K";
const std::array<std::string, 10> kFrames = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
                                             "\u2834", "\u2826", "\u2827", "\u2807", "\u280F"};

/// The frames drawn in `output`, each checked to be "\r{frame} {message}…".
std::vector<std::string> frames_in(std::string_view output, std::string_view message) {
  std::vector<std::string> frames;
  const std::string tail = " " + std::string(message) + "\u2026";
  std::size_t at = output.find('\r');
  while (at != std::string::npos) {
    // A piece ends at the next frame or at an escape sequence. With neither, next is npos and
    // substr cuts the oversized length down to the end of the text.
    const std::size_t next = output.find_first_of("\r\x1b", at + 1);
    const std::string_view piece = output.substr(at + 1, next - at - 1);
    EXPECT_TRUE(piece.ends_with(tail)) << piece;
    frames.emplace_back(piece.substr(0, piece.size() - tail.size()));
    at = output.find('\r', at + 1);
  }
  return frames;
}

class ProgressIndicatorTerminal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }
  testing::Pty pty{24, 80};
  RealConsole console{pty.slave(), pty.slave(), pty.slave()};
};

TEST_F(ProgressIndicatorTerminal, QuickStopDrawsNothing) {
  {
    auto indicator = ProgressIndicator::start(console, "Loading account usage");
    // Shorter than the delay before the first frame. Leaving the scope then stops the indicator,
    // and with nothing drawn it must not send the erase sequence either.
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(pty.read(100ms), "");
}

TEST_F(ProgressIndicatorTerminal, DelayedIndicatorAnimatesThenErases) {
  // Taken before the start call, so the measured time cannot come out shorter than the real delay.
  const auto started = Clock::now();
  auto indicator = ProgressIndicator::start(console, "Loading account usage");
  std::string output = pty.read(800ms, "\u2026");
  const auto first_frame_after = Clock::now() - started;
  EXPECT_GE(first_frame_after, 240ms);
  std::this_thread::sleep_until(started + 1s);
  indicator.stop();
  output += pty.read(100ms);

  ASSERT_TRUE(output.ends_with(kErase)) << output;
  const auto frames =
      frames_in(output.substr(0, output.size() - kErase.size()), "Loading account usage");
  // The range is wide because the number of frames in the time left depends on how the drawing
  // thread is scheduled.
  EXPECT_GE(frames.size(), 7u);
  EXPECT_LE(frames.size(), 13u);
  // The ten frames repeat in order, so the eleventh drawn (index 10) is kFrames[0] again.
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], kFrames[i % 10]) << i;
}

TEST_F(ProgressIndicatorTerminal, ImmediateIndicatorHasItsFirstFrameUpOnReturn) {
  auto indicator = ProgressIndicator::start_immediately(console, "Removing subscription");
  // The drawing thread holds the line, and the frame is on its way through the terminal (a
  // pseudo-terminal hands bytes to its master side a moment later).
  const bool line_free = console.stderr_lock().try_lock();
  // If the lock was free, this thread now owns it and must give it back, or other stderr writers
  // would block.
  if (line_free) console.stderr_lock().unlock();
  EXPECT_FALSE(line_free);
  EXPECT_EQ(pty.read(50ms, "\u2026"), "\r\u280B Removing subscription\u2026");
  indicator.stop();
  // An exact match: a second frame drawn before stop would show up ahead of the erase sequence.
  EXPECT_EQ(pty.read(100ms), kErase);
}

/// A step that fails while its indicator is up; the caller reports the error.
Result<void> failing_step(Console& console) {
  // Needs a name, since a temporary would be destroyed at once. As a local it is destroyed on
  // return, so the line is erased before the caller prints the error.
  auto indicator =
      ProgressIndicator::start_immediately(console, "Uploading subscription to velmora");
  return fail("uploading the subscription failed");
}

TEST_F(ProgressIndicatorTerminal, ErrorAfterEarlyReturnStartsOnACleanLine) {
  const auto result = failing_step(console);
  ASSERT_FALSE(result);
  console.err("vl: " + result.error().text() + "\n");
  const std::string output = pty.read(300ms, "failed\r\n");
  std::string expected_tail(kErase);
  expected_tail += "vl: uploading the subscription failed\r\n";
  EXPECT_TRUE(output.ends_with(expected_tail)) << output;
}

TEST_F(ProgressIndicatorTerminal, OtherStderrWritersWaitUntilTheLineIsErased) {
  auto indicator = ProgressIndicator::start_immediately(console, "Preparing Pi");
  std::thread writer([this] { console.err("warning\n"); });
  std::this_thread::sleep_for(100ms);
  // Must come before join: the writer is blocked on the line that the indicator holds, so joining
  // first would never return.
  indicator.stop();
  writer.join();
  const std::string output = pty.read(300ms, "warning\r\n");
  const auto erase = output.find(kErase);
  ASSERT_NE(erase, std::string::npos) << output;
  EXPECT_LT(erase, output.find("warning")) << output;
}

TEST(ProgressIndicator, RedirectedStderrGetsNoThreadAndNoBytes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    RealConsole console(fds[0], fds[1], fds[1]);
    auto delayed = ProgressIndicator::start(console, "Preparing Codex");
    auto immediate = ProgressIndicator::start_immediately(console, "Removing subscription");
    // Longer than the delay before a first frame, so the delayed indicator would have drawn by now
    // if it were going to.
    std::this_thread::sleep_for(300ms);
    const auto stopping = Clock::now();
    immediate.stop();
    delayed.stop();
    // Stopping at once shows that there is no drawing thread to wake and wait for.
    EXPECT_LT(Clock::now() - stopping, 5ms);
  }
  ::close(fds[1]);
  char byte;
  // A read of 0 means end of file with nothing written. It relies on the write end being closed
  // above; while that is open, reading an empty pipe would block.
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
  ::close(fds[0]);
}

}  // namespace
}  // namespace velmora
