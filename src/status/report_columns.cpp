/*
 * Picks the columns an account table shows at a given terminal width and measures the result; the
 * order of kColumns is both the display order and the priority for leftover space.
 */
#include "status/report_columns.hpp"

namespace velmora {
namespace {

struct ColumnSpec {
  ReportColumnId id;
  std::string_view header;
  std::size_t narrow;
  std::size_t wide;
  bool optional;
};

constexpr ColumnSpec kColumns[] = {
    {ReportColumnId::Number, "#", 3, 3, false},
    {ReportColumnId::Account, "Account", 20, 36, false},
    {ReportColumnId::Plan, "Plan", 4, 6, false},
    {ReportColumnId::State, "State", 14, 14, false},
    {ReportColumnId::Use, "Use", 16, 34, false},
    {ReportColumnId::FiveHour, "5h", 9, 9, true},
    {ReportColumnId::SevenDay, "7d", 12, 12, true},
    {ReportColumnId::Reset, "1x reset", 8, 8, true},
    {ReportColumnId::Credits, "$", 7, 7, true},
    {ReportColumnId::Spark, "Spark", 8, 8, true},
    {ReportColumnId::SparkWeekly, "Spark wk", 10, 10, true},
};

constexpr std::uint64_t kWideFrom = 100;

}  // namespace

std::vector<ReportColumn> usage_report_columns(std::string_view provider, std::uint64_t width) {
  const bool narrow = width < kWideFrom;
  const bool codex = provider == "codex";
  std::vector<ReportColumn> chosen;
  chosen.reserve(std::size(kColumns));
  std::uint64_t used = 0;  // widths of the chosen columns plus two per chosen column
  for (const ColumnSpec& spec : kColumns) {
    const std::size_t w = narrow ? spec.narrow : spec.wide;
    if (spec.optional) {
      // A column that does not fit is skipped without ending the loop, so a narrower one further
      // on can still get in. For codex at width 99 the base columns bring used to 67, then 5h and
      // 7d bring it to 92; the reset column would need 100 and is dropped, while credits need
      // exactly 99 and stay.
      if (!codex || width < used + w) continue;
    }
    chosen.push_back({spec.id, spec.header, w});
    used += w + 2;
  }
  return chosen;
}

std::size_t usage_table_width(const std::vector<ReportColumn>& columns) {
  std::size_t total = 0;
  for (const ReportColumn& c : columns) total += c.width;
  return columns.empty() ? 0 : total + 2 * (columns.size() - 1);
}

}  // namespace velmora
