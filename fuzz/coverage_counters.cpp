// Edge coverage for libFuzzer from GCC's -fsanitize-coverage=trace-pc instrumentation.
//
// libFuzzer's own instrumentation needs clang, which cannot build this code base against the
// C++ library here; GCC can instrument every basic block with a call to
// __sanitizer_cov_trace_pc. This file (built without that instrumentation) turns each call
// into a hit on a counter of libFuzzer's "extra counters" section, which libFuzzer reads as
// coverage. Consecutive block addresses are mixed so the counters follow edges, not blocks.
// GCC's trace-cmp instrumentation calls libFuzzer's comparison hooks directly, except for
// floating-point comparisons, whose hooks libFuzzer lacks; those are defined here and ignored.
#include <cstddef>
#include <cstdint>

namespace {
constexpr std::size_t kCounterCount = std::size_t{1} << 16;
thread_local std::uintptr_t previous_block = 0;
}  // namespace

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used))
std::uint8_t velmora_edge_counters[kCounterCount];

// Replaces libFuzzer's stub of the same name, which only reports that the hook is unsupported
// (the link puts this object first and allows the duplicate).
void __sanitizer_cov_trace_pc() {
  const auto block = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::size_t slot = (block ^ previous_block) & (kCounterCount - 1);
  previous_block = block >> 1;
  ++velmora_edge_counters[slot];
}

// Floating-point comparisons carry nothing libFuzzer could use to steer inputs.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
