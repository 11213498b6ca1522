/*
 * Turns an account-list document into the text of the usage report, and works out the colour
 * switch and width a caller can pass in. Rendering first sorts account indices into one group per
 * provider, then a single writer prints a table for each group, so row numbers run on from table
 * to table. Each row passes through three steps: the record is read into a view, each column
 * yields a text and a style, and the text is fitted to the column before escape sequences surround
 * it. The views point into the document, which must stay unchanged until rendering returns.
 */
#include "status/usage_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/console/console.hpp"
#include "platform/console/terminal_codes.hpp"
#include "platform/text/text.hpp"
#include "status/account_list.hpp"
#include "status/report_columns.hpp"
#include "status/report_text.hpp"

namespace velmora {
namespace {

using json = nlohmann::json;

namespace style {
// An empty style means no escape sequence: the painting helpers test for it, so plain cells carry
// no stray reset.
constexpr std::string_view kNone;
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kTitle = "\x1b[1m\x1b[2m";
constexpr std::string_view kLabel = "\x1b[1m\x1b[37m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kCyan = "\x1b[36m";
// Sets the background alone, so a cell's foreground style can follow it without cancelling the
// stripe.
constexpr std::string_view kBand = "\x1b[48;5;236m";
constexpr std::string_view kReset = kResetStyle;
}  // namespace style

constexpr std::uint64_t kFallbackWidth = 140;
// Three bytes but one character, so a rule is built by repeating it once per column of width, not
// by byte count.
constexpr std::string_view kRule = "\xE2\x94\x80";  // U+2500

// A provider without a title here is headed by its own key. The two OpenCode keys share a title
// yet still get separate tables, because grouping goes by key.
std::string_view table_title(std::string_view provider) {
  if (provider == "codex") return "Codex accounts";
  if (provider == "opencode" || provider == "opencode-go") return "OpenCode Go accounts";
  return provider;
}

/// Writes the text of a window cell into `text` and returns its style.
std::string_view window_cell(const std::optional<UsageWindow>& window, std::string& text) {
  if (!window) return style::kNone;
  // The service reports the share used, while the cell shows the share left; use above 100 is held
  // at 0%. For example, 72.5 used with 3600 seconds to go gives "28%/1h" in yellow.
  append_percent(text, std::max(100.0 - window->used_percent, 0.0));
  text += '%';
  if (window->reset_after_seconds != 0) {
    text += '/';
    append_duration(text, window->reset_after_seconds);
  }
  // Thresholds test the unrounded share used, highest first, so 89.6 used stays yellow although
  // the cell reads 10%.
  if (window->used_percent >= 90) return style::kRed;
  if (window->used_percent >= 70) return style::kYellow;
  return style::kGreen;
}

// The condition outranks the state for colour: an active account that is cooked shows red, and
// cyan is left for a normal one whose state is exactly "active".
std::string_view state_cell(const AccountView& row, std::string& text) {
  text.append(row.state);
  switch (row.summary.condition) {
    case AccountCondition::Error:
      text += ", error";
      return style::kRed;
    case AccountCondition::Cooked:
      text += ", cooked";
      return style::kRed;
    case AccountCondition::TemporarilyCooked:
      text += ", temp";
      return style::kYellow;
    case AccountCondition::Normal:
      break;
  }
  return row.state == "active" ? style::kCyan : style::kNone;
}

std::string_view use_cell(const AccountView& row, std::string& text) {
  const UsageSummary& s = row.summary;
  switch (s.condition) {
    case AccountCondition::Error:
      text += "usage unavailable";
      return style::kRed;
    case AccountCondition::Cooked:
      text += "cooked, cannot switch";
      return style::kRed;
    case AccountCondition::TemporarilyCooked:
      text += "temp cooked, cannot start";
      return style::kYellow;
    case AccountCondition::Normal:
      break;
  }
  // The figure is rounded for display but the protection test is not: 39.6 left prints "40% left,
  // protected < 40%".
  append_percent(text, s.left);
  text += "% left";
  if (s.is_protected()) {
    text += ", protected < ";
    append_percent(text, kProtectedBelowPercent);
    text += '%';
    return style::kYellow;
  }
  if (s.five_hour && s.five_hour->reset_after_seconds != 0) {
    text += ", 5h reset ";
    append_duration(text, s.five_hour->reset_after_seconds);
  }
  return style::kGreen;
}

/// Writes the text of one cell into `text` and returns its style. A cell that shows a text of
/// the record as it is points `shown` at it instead of copying it.
std::string_view cell(ReportColumnId column, const AccountView& row, std::uint64_t number,
                      std::string& text, std::optional<std::string_view>& shown) {
  const UsageSummary& s = row.summary;
  switch (column) {
    case ReportColumnId::Number: {
      const fmt::format_int digits(number);
      text.append(digits.data(), digits.size());
      return style::kDim;
    }
    case ReportColumnId::Account:
      shown = row.label;
      return style::kLabel;
    case ReportColumnId::Plan:
      shown = row.plan_type;
      return style::kDim;
    case ReportColumnId::State:
      return state_cell(row, text);
    case ReportColumnId::Use:
      return use_cell(row, text);
    case ReportColumnId::FiveHour:
      // A cooked account gets a blank five-hour cell, whatever that window holds; the weekly cell
      // is still filled.
      if (s.condition == AccountCondition::Cooked) return style::kNone;
      return window_cell(s.five_hour, text);
    case ReportColumnId::SevenDay:
      return window_cell(s.weekly, text);
    case ReportColumnId::Reset:
      switch (s.reset_credit) {
        case ResetCredit::Available:
          text += "avail";
          return style::kGreen;
        case ResetCredit::Used:
          text += "used";
          return style::kYellow;
        case ResetCredit::Unknown:
          text += "unknown";
          return style::kDim;
      }
      return style::kNone;
    case ReportColumnId::Credits:
      if (row.balance) {
        text += '$';
        text.append(*row.balance);
      }
      return style::kNone;
    case ReportColumnId::Spark:
      // Once the weekly spark window is used up, the shorter one is left blank, even if it has
      // allowance of its own.
      if (s.spark_weekly && s.spark_weekly->used_percent >= 100) return style::kNone;
      return window_cell(s.spark, text);
    case ReportColumnId::SparkWeekly:
      return window_cell(s.spark_weekly, text);
  }
  return style::kNone;
}

/// Writes paint(fit(text, width), band + cell style) without building the joined style.
void append_cell(std::string& out, std::string_view text, std::size_t width, std::string_view band,
                 std::string_view cell_style, bool colour) {
  // At width 0 the fitted text is empty, so the escape sequences are dropped too.
  const bool painted = colour && width > 0 && !(band.empty() && cell_style.empty());
  if (painted) {
    out.append(band);
    out.append(cell_style);
  }
  // Fitting happens between the style and the reset: padding takes on the band, and escape bytes
  // are not counted as characters or cut in half.
  append_fit(out, text, width);
  if (painted) out.append(style::kReset);
}

/// Writes the tables of one report, numbering rows across all of them.
class ReportWriter {
 public:
  ReportWriter(std::string& out, bool colour, std::uint64_t width)
      : out_(out), colour_(colour), width_(width) {}

  // `members` holds indices into `accounts`, each of which must be in range; rows appear in that
  // order.
  void table(std::string_view provider, std::span<const AccountRecord> accounts,
             const std::vector<std::uint32_t>& members) {
    const auto columns = usage_report_columns(provider, width_);
    std::string& text = scratch_;

    text.clear();
    // The title is fitted to the full table width before it is painted, so a long provider name
    // cannot push past the columns.
    append_fit(text, table_title(provider), usage_table_width(columns));
    append_paint(out_, text, style::kTitle, colour_);
    out_ += '\n';

    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) out_.append("  ");
      append_cell(out_, columns[i].header, columns[i].width, {}, style::kDim, colour_);
    }
    out_ += '\n';

    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) out_.append("  ");
      text.clear();
      for (std::size_t k = 0; k < columns[i].width; ++k) text.append(kRule);
      append_paint(out_, text, style::kDim, colour_);
    }
    out_ += '\n';

    for (const std::uint32_t index : members) {
      const AccountView row = view_account(accounts[index]);
      // The counter outlives the table, and the stripe follows it: after a first table of three
      // rows, the next opens with row 4, which is banded.
      const std::uint64_t number = ++row_counter_;
      const std::string_view band = number % 2 == 0 ? style::kBand : style::kNone;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        // The gap carries the band as well; otherwise the stripe would break between cells.
        if (i != 0) append_paint(out_, "  ", band, colour_);
        // The buffer is shared by all cells, so it must be emptied before each one, or the
        // previous cell's text would lead the next.
        text.clear();
        std::optional<std::string_view> shown;
        const std::string_view cell_style = cell(columns[i].id, row, number, text, shown);
        // `shown` wins when set, even if it is an empty text; otherwise the buffer is printed.
        append_cell(out_, shown.value_or(text), columns[i].width, band, cell_style, colour_);
      }
      out_ += '\n';
    }
  }

 private:
  // Borrowed from the caller, who may append between tables but must keep the string alive as long
  // as the writer.
  std::string& out_;
  bool colour_;
  std::uint64_t width_;
  std::uint64_t row_counter_ = 0;
  std::string scratch_;
};

/// COLUMNS as an optional '+' and one or more digits fitting 64 bits.
std::optional<std::uint64_t> parse_columns(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Catches a lone "+" as well as an empty value.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a final 5 reaches the 64-bit maximum and is accepted, while
    // a 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// Order decides: the switches that turn colour off are tested before FORCE_COLOR and so beat it.
// FORCE_COLOR set to "0" or to invalid UTF-8 does not disable colour; it leaves the choice to the
// terminal test.
bool usage_report_colour(const Environment& env, bool stdout_is_terminal) {
  if (env.has("NO_COLOR")) return false;
  if (env.has("VL_NO_COLOR")) return false;
  if (env.get("TERM") == "dumb") return false;
  if (const auto force = env.get("FORCE_COLOR"); force && is_valid_utf8(*force) && *force != "0") {
    return true;
  }
  return stdout_is_terminal;
}

std::uint64_t usage_report_width(const Environment& env, const Console& console) {
  if (const auto columns = env.get("COLUMNS")) {
    // A malformed value falls through to the console's size, but "0" parses and is returned as
    // width 0.
    if (const auto value = parse_columns(*columns)) return *value;
  }
  if (const auto size = console.terminal_size()) return size->columns;
  return kFallbackWidth;
}

std::string render_usage_report(const nlohmann::json& document, std::string_view team_name,
                                std::string_view team_id, bool colour, std::uint64_t width) {
  std::string out;
  out.append("Credential storage: velmora cloud (");
  out.append(team_name);
  out.append(", ");
  out.append(team_id);
  out.append(")\n");

  const CacheAge age = cache_age_of(document);
  // A missing age and an age of 0 both omit the line, and the refresh target with it.
  if (age.usage_age_seconds.value_or(0) > 0) {
    std::string line = fmt::format("Usage cached {}s ago", *age.usage_age_seconds);
    if (age.cache_max_age_seconds) {
      fmt::format_to(std::back_inserter(line), " ({}s refresh target)", *age.cache_max_age_seconds);
    }
    append_paint(out, line, style::kDim, colour);
    out += '\n';
  }

  const auto accounts = accounts_of(document);
  if (accounts.empty()) {
    out.append("\nNo accounts configured. Run `vl add`.\n");
    return out;
  }

  // Rows are read when they are written; grouping needs only each account's provider.
  std::vector<std::string_view> providers;
  // Runs parallel to `providers`: both grow together, and `group_of` maps a provider to its
  // position in them. Accounts of codex, other, codex give groups {0, 2} and {1}, so tables follow
  // first appearance.
  std::vector<std::vector<std::uint32_t>> members;
  std::unordered_map<std::string_view, std::size_t> group_of;
  for (const AccountRecord& account : accounts) {
    const std::string_view provider = account_provider(account);
    const auto [it, added] = group_of.try_emplace(provider, providers.size());
    if (added) {
      providers.push_back(provider);
      members.emplace_back();
    }
    // The index comes from the element's address, so the loop must bind by reference; a copy would
    // not lie inside the array.
    members[it->second].push_back(static_cast<std::uint32_t>(&account - accounts.data()));
  }

  // A coloured row of eleven cells runs to about 330 bytes; a longer one only costs a copy.
  out.reserve(out.size() + 1200 * providers.size() + 400 * accounts.size());
  // One writer serves all tables; a new one per table would restart the numbering at 1.
  ReportWriter writer(out, colour, width);
  out += '\n';
  for (std::size_t g = 0; g < providers.size(); ++g) {
    if (g != 0) out += '\n';
    writer.table(providers[g], accounts, members[g]);
  }
  out += '\n';
  return out;
}

}  // namespace velmora
