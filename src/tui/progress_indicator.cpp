#include "tui/progress_indicator.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/console/console.hpp"
#include "platform/console/terminal_codes.hpp"
#include "platform/console/terminal_rescue.hpp"

namespace velmora {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStartDelay{250};
constexpr milliseconds kFrameInterval{80};
constexpr std::array<std::string_view, 10> kFrames = {"\u280B", "\u2819", "\u2839", "\u2838",
                                                      "\u283C", "\u2834", "\u2826", "\u2827",
                                                      "\u2807", "\u280F"};
// Cursor to the first column, then clear the whole line.

}  // namespace

// Shared between the handle and its drawing thread. `stopped` replaces the closed stop channel;
// `first_frame_written` (or `finished`) the one message of the ready channel.
struct ProgressIndicator::State {
  Console& console;
  std::string message;
  milliseconds delay;
  bool above_input = false;

  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  bool first_frame_written = false;
  bool finished = false;

  std::thread thread;

  State(Console& c, std::string m, milliseconds d) : console(c), message(std::move(m)), delay(d) {}

  /// Waits until stopped or `timeout` passes; true when stopped.
  bool wait_for_stop(milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return stopped; });
  }

  void signal_first_frame() {
    {
      std::lock_guard lock(mutex);
      first_frame_written = true;
    }
    changed.notify_all();
  }

  void signal_finished() {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    changed.notify_all();
  }

  /// The frame `frame` of the line, from the carriage return to the ellipsis.
  std::string frame_text(std::size_t frame) const {
    std::string line = "\r";
    line += kFrames[frame];
    line += ' ';
    line += message;
    line += "\u2026";
    return line;
  }

  /// One frame on a line of its own, then nothing until stopped.
  void draw_above_input() {
    {
      std::lock_guard stderr_guard(console.stderr_lock());
      console.err_unlocked(frame_text(0) + "\n");
    }
    signal_first_frame();
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return stopped; });
  }

  void draw() {
    if (above_input) {
      draw_above_input();
      return;
    }
    if (wait_for_stop(delay)) return;
    std::lock_guard stderr_guard(console.stderr_lock());
    // From the first frame until the line is erased, a stop signal erases it.
    const RescuedLine rescue(console.err_fd());
    std::size_t frame = 0;
    bool first = true;
    for (;;) {
      console.err_unlocked(frame_text(frame));
      if (first) {
        signal_first_frame();
        first = false;
      }
      if (wait_for_stop(kFrameInterval)) break;
      frame = (frame + 1) % kFrames.size();
    }
    console.err_unlocked(kEraseLine);
  }

  /// Starts the drawing thread. The handle is inactive when standard error is not a terminal
  /// or the thread cannot be created: every caller keeps working without the animation.
  static ProgressIndicator launch(Console& console, std::string message, milliseconds delay,
                                  bool above_input = false) {
    ProgressIndicator handle;
    if (!console.stderr_is_terminal()) return handle;
    auto state = std::make_unique<State>(console, std::move(message), delay);
    state->above_input = above_input;
    try {
      state->thread = std::thread([s = state.get()] { s->run(); });
    } catch (const std::system_error&) {
      return handle;
    }
    handle.state_ = std::move(state);
    return handle;
  }

  void run() {
    // Nothing the drawing does may escape the thread; the waiting command is unaffected.
    try {
      draw();
    } catch (...) {
    }
    signal_finished();
  }
};

ProgressIndicator ProgressIndicator::start(Console& console, std::string message) {
  return State::launch(console, std::move(message), kStartDelay);
}

ProgressIndicator ProgressIndicator::start_immediately(Console& console, std::string message) {
  ProgressIndicator handle = State::launch(console, std::move(message), milliseconds{0});
  if (handle.state_) {
    State& state = *handle.state_;
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&state] { return state.first_frame_written || state.finished; });
  }
  return handle;
}

ProgressIndicator ProgressIndicator::start_above_input(Console& console, std::string message) {
  ProgressIndicator handle = State::launch(console, std::move(message), milliseconds{0}, true);
  if (handle.state_) {
    State& state = *handle.state_;
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&state] { return state.first_frame_written || state.finished; });
  }
  return handle;
}

ProgressIndicator::ProgressIndicator() = default;
ProgressIndicator::ProgressIndicator(ProgressIndicator&&) noexcept = default;

ProgressIndicator& ProgressIndicator::operator=(ProgressIndicator&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

ProgressIndicator::~ProgressIndicator() { stop(); }

void ProgressIndicator::stop() {
  if (!state_) return;
  std::unique_ptr<State> state = std::move(state_);
  {
    std::lock_guard lock(state->mutex);
    state->stopped = true;
  }
  state->changed.notify_all();
  if (state->thread.joinable()) state->thread.join();
}

}  // namespace velmora
