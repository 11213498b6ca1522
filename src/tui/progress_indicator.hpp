#pragma once

// The animated waiting line on standard error.

#include <memory>
#include <string>

namespace velmora {

class Console;

/// The animated waiting line on standard error. Inactive (nothing drawn, no thread) when
/// standard error is not a terminal. Stopping, or destroying the handle, erases the line before
/// it returns.
class ProgressIndicator {
 public:
  /// Starts drawing after 250 ms unless stopped first.
  static ProgressIndicator start(Console& console, std::string message);
  /// Starts drawing at once; returns after the first frame is on the terminal.
  static ProgressIndicator start_immediately(Console& console, std::string message);
  /// For a wait that also reads a line typed on the terminal: draws one frame at once on a line
  /// of its own, ends that line so the typing starts below it, and never redraws, so nothing
  /// typed or pasted is drawn over. Stopping erases nothing (the typing may follow the frame).
  /// The standard-error lock is held only while the frame is written.
  static ProgressIndicator start_above_input(Console& console, std::string message);

  /// An inactive indicator, for a caller that starts one later.
  ProgressIndicator();
  ProgressIndicator(ProgressIndicator&&) noexcept;
  ProgressIndicator& operator=(ProgressIndicator&&) noexcept;
  ~ProgressIndicator();

  /// Stops and erases the line; does nothing when inactive or already stopped.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora
