#pragma once

// The columns of the usage table and which of them fit a width.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora {

/// The columns a usage table can have, in display order.
enum class ReportColumnId {
  Number,
  Account,
  Plan,
  State,
  Use,
  FiveHour,
  SevenDay,
  Reset,
  Credits,
  Spark,
  SparkWeekly,
};

/// A column chosen for one table, with its width for the terminal at hand.
struct ReportColumn {
  ReportColumnId id;
  std::string_view header;
  std::size_t width;
};

/// The columns of the table for `provider` at terminal width `width`: the five base columns
/// (narrow below 100), then, for "codex" only, each optional column that still fits.
std::vector<ReportColumn> usage_report_columns(std::string_view provider, std::uint64_t width);

/// Width of a table: its column widths plus two spaces between neighbours.
std::size_t usage_table_width(const std::vector<ReportColumn>& columns);

}  // namespace velmora
