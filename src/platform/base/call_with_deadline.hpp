#pragma once

// A blocking call the caller can walk away from when its time is up.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace velmora {

/// Runs `work` on a thread of its own and gives its result if it comes before `deadline`, and
/// nothing otherwise. The caller never waits past the deadline; a late `work` runs to its end on
/// its thread and its result is dropped, so `work` must own everything it touches (hold by value
/// or by shared ownership, never refer to the caller's locals). Where no thread can be started,
/// `work` runs on the caller's thread instead.
template <class Work>
std::optional<std::invoke_result_t<Work&>> call_with_deadline(
    std::chrono::steady_clock::time_point deadline, Work work) {
  using Value = std::invoke_result_t<Work&>;
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Value> value;
  };
  auto outcome = std::make_shared<Outcome>();
  const auto shared_work = std::make_shared<Work>(std::move(work));
  try {
    std::thread([outcome, shared_work] {
      Value value = (*shared_work)();
      std::lock_guard lock(outcome->mutex);
      outcome->value.emplace(std::move(value));
      outcome->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return (*shared_work)();
  }
  std::unique_lock lock(outcome->mutex);
  if (!outcome->done.wait_until(lock, deadline, [&] { return outcome->value.has_value(); })) {
    return std::nullopt;
  }
  return std::move(outcome->value);
}

}  // namespace velmora
