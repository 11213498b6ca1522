// Time to render the usage report for large organizations, coloured and at full width so that
// every column of every codex row is written.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "status/usage_report.hpp"

namespace {

using json = nlohmann::json;

/// A usage snapshot from literal text (null if the text were malformed).
json usage(std::string_view text) {
  // With exceptions switched off, a syntax error yields a discarded value, which becomes null
  // here. A mistake in one of the literals below would not stop the run: its rows would quietly
  // carry null usage, as case 3 does on purpose.
  json value = json::parse(text, nullptr, false);
  return value.is_discarded() ? json() : value;
}

/// A document of `count` accounts cycling through the kinds the report tells apart: ordinary,
/// temporarily cooked, cooked, broken, protected, with and without Spark limits, several
/// providers, missing fields and long labels.
json make_document(std::size_t count) {
  json accounts = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    json account = {{"id", fmt::format("acc_{}", i)}, {"state", "active"}};
    // The remainder fixes the mix, so it stays nearly even at any size: 1000 accounts give 167
    // each of cases 0 to 3 and 166 each of cases 4 and 5.
    switch (i % 6) {
      case 0:
        account["label"] = fmt::format("work-pro-{}", i);
        account["provider"] = "codex";
        // The fullest row: both windows, a reset credit, a balance and an additional limit with
        // two windows of its own.
        account["usage"] = usage(R"({"plan_type":"pro",
          "rate_limit":{"primary_window":{"used_percent":37,"limit_window_seconds":18000,
                                          "reset_after_seconds":8040},
                        "secondary_window":{"used_percent":12.5,"limit_window_seconds":604800,
                                            "reset_after_seconds":350000}},
          "rate_limit_reset_credits":{"available_count":1},"credits":{"balance":"4.20"},
          "additional_rate_limits":[{"limit_name":"GPT-5-Codex-Spark","rate_limit":{
            "primary_window":{"used_percent":80,"reset_after_seconds":600},
            "secondary_window":{"used_percent":5}}}]})");
        break;
      case 1:
        account["label"] = fmt::format("a rather long subscription label number {}", i);
        account["provider"] = "codex";
        // Here the 5-hour window (18000 s) is used up while the 7-day one (604800 s) stands at
        // 64.5 percent; case 2 reverses this and leaves out the reset times.
        account["usage"] = usage(R"({"plan_type":"plus",
          "rate_limit":{"primary_window":{"used_percent":100,"limit_window_seconds":18000,
                                          "reset_after_seconds":5400},
                        "secondary_window":{"used_percent":64.5,"limit_window_seconds":604800,
                                            "reset_after_seconds":200000}}})");
        break;
      case 2:
        account["label"] = fmt::format("cooked-{}", i);
        account["provider"] = "codex";
        account["usage"] = usage(R"({"rate_limit":{
          "primary_window":{"used_percent":20,"limit_window_seconds":18000},
          "secondary_window":{"used_percent":100,"limit_window_seconds":604800}},
          "rate_limit_reset_credits":{"available_count":0}})");
        break;
      case 3:
        account["label"] = fmt::format("old-{}", i);
        account["provider"] = "codex";
        account["state"] = "expired";
        account["usage"] = nullptr;
        break;
      case 4:
        // The escapes are the two UTF-8 bytes of one accented letter, so this label has more bytes
        // than characters.
        account["label"] = fmt::format("go-team-\xC3\xA9quipe-{}", i);
        account["provider"] = "opencode-go";
        account["usage"] = usage(R"({"rate_limit":{"primary_window":{
          "used_percent":70,"limit_window_seconds":18000,"reset_after_seconds":3600}}})");
        break;
      default:
        // Undoes the state set for every account above. Usage is absent here, not null as in case
        // 3, so both forms of missing data occur.
        account.erase("state");
        account["label"] = fmt::format("other-{}", i);
        account["provider"] = i % 4 == 0 ? "codex" : "claude";
        break;
    }
    accounts.push_back(std::move(account));
  }
  return {{"usageAgeSeconds", 12}, {"cacheMaxAgeSeconds", 60}, {"accounts", std::move(accounts)}};
}

void BM_RenderUsageReport(benchmark::State& state) {
  // Built before the loop, so parsing and assembling the document stay out of the measured time.
  const json document = make_document(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string report = velmora::render_usage_report(document, "Research", "team-7",
                                                            /*colour=*/true, /*width=*/200);
    // Overwritten on each pass, so the counter shows the size of one report, not a sum.
    bytes = report.size();
    benchmark::DoNotOptimize(report.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Counts accounts, not reports: 50 iterations over 1000 accounts make 50000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The sizes are ten times apart, so a time that grows by much more than ten shows worse than
// linear cost.
BENCHMARK(BM_RenderUsageReport)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
