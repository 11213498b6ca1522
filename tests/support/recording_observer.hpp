/*
 * Turns each callback of a flow into one line of text and appends it to a single list, which tests
 * compare with the sequence they expect. Every append and the read-out take the same mutex, so
 * callbacks may come from a thread other than the test's.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "context/flow_observer.hpp"

namespace velmora::testing {

/// Records what a flow reported, in order, as short lines ("phase 1", "ended", "url ...",
/// "confirm ..."). With `refuse_confirmation` set, the sign-in confirmation page fails to show.
class RecordingObserver final : public FlowObserver {
 public:
  void phase_started(FlowPhase phase) override {
    // The phase is written as its enum's number, so expected lines depend on the values of
    // `FlowPhase`.
    add("phase " + std::to_string(static_cast<int>(phase)));
  }
  void phase_ended() override { add("ended"); }
  void authorization_url(std::string_view url) override { add("url " + std::string(url)); }
  void browser_unavailable(bool takes_pasted_address) override {
    add(takes_pasted_address ? "no browser, paste" : "no browser");
  }
  void paste_needs_terminal_over_ssh(std::uint16_t port) override {
    add("ssh without terminal " + std::to_string(port));
  }
  void pasted_line_ignored(std::string_view callback_address) override {
    add("ignored line, expected " + std::string(callback_address));
  }
  void device_code(std::string_view url, std::string_view code) override {
    add("device " + std::string(url) + " " + std::string(code));
  }
  Result<void> sign_in_confirmation(const std::string& url) override {
    // Recorded before the refusal is considered, so a failed attempt still leaves its "confirm"
    // line.
    add("confirm " + url);
    if (refuse_confirmation) return fail("could not show the page");
    return {};
  }
  // Returns a copy made under the lock; events added later do not appear in it.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Not guarded by the mutex, so set it before the flow starts.
  bool refuse_confirmation = false;

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace velmora::testing
