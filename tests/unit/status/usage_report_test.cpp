#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/text/text.hpp"
#include "status/report_columns.hpp"
#include "status/report_text.hpp"
#include "status/usage_report.hpp"
#include "support/json_text.hpp"
#include "support/map_environment.hpp"
#include "support/memory_console.hpp"

namespace velmora {
namespace {

using json = nlohmann::json;

using testing::parse;

/// Four accounts of two kinds: an ordinary one with every column filled, a temporarily cooked
/// one, an expired one without usage and a protected OpenCode Go one.
const json& example_document() {
  static const json document = parse(R"({
    "usageAgeSeconds": 12, "cacheMaxAgeSeconds": 60,
    "accounts": [
      {"id": "a1", "label": "work-pro", "provider": "codex", "state": "active", "usage": {
        "plan_type": "pro",
        "rate_limit": {
          "primary_window": {"used_percent": 37, "limit_window_seconds": 18000,
                             "reset_after_seconds": 8040},
          "secondary_window": {"used_percent": 12, "limit_window_seconds": 604800,
                               "reset_after_seconds": 350000}},
        "rate_limit_reset_credits": {"available_count": 1},
        "credits": {"balance": "4.20"},
        "additional_rate_limits": [{"limit_name": "GPT-5-Codex-Spark", "rate_limit": {
          "primary_window": {"used_percent": 80, "reset_after_seconds": 600},
          "secondary_window": {"used_percent": 5}}}]}},
      {"id": "a2", "label": "home-plus", "provider": "codex", "state": "active", "usage": {
        "plan_type": "plus",
        "rate_limit": {
          "primary_window": {"used_percent": 100, "limit_window_seconds": 18000,
                             "reset_after_seconds": 5400},
          "secondary_window": {"used_percent": 64.5, "limit_window_seconds": 604800,
                               "reset_after_seconds": 200000}}}},
      {"id": "a3", "label": "old", "provider": "codex", "state": "expired", "usage": {}},
      {"id": "a4", "label": "go-team", "provider": "opencode-go", "state": "active", "usage": {
        "rate_limit": {"primary_window": {"used_percent": 70, "limit_window_seconds": 18000,
                                          "reset_after_seconds": 3600}}}}
    ]})");
  return document;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string render(const json& document, std::uint64_t width, bool colour = false) {
  return render_usage_report(document, "Research", "team-7", colour, width);
}

constexpr std::string_view kReportAt80 =
    "Credential storage: velmora cloud (Research, team-7)\n"
    "Usage cached 12s ago (60s refresh target)\n"
    "\n"
    "Codex accounts                                                              \n"
    "#    Account               Plan  State           Use               5h       \n"
    "───  ────────────────────  ────  ──────────────  ────────────────  ─────────\n"
    "1    work-pro              pro   active          63% left, 5h re…  63%/2h14m\n"
    "2    home-plus             plus  active, temp    temp cooked, ca…  0%/1h30m \n"
    "3    old                         expired, error  usage unavailab…           \n"
    "\n"
    "OpenCode Go accounts                                             \n"
    "#    Account               Plan  State           Use             \n"
    "───  ────────────────────  ────  ──────────────  ────────────────\n"
    "4    go-team                     active          30% left, prote…\n"
    "\n";

constexpr std::string_view kReportAt140 =
    "Credential storage: velmora cloud (Research, team-7)\n"
    "Usage cached 12s ago (60s refresh target)\n"
    "\n"
    "Codex accounts                                                                                "
    "                                          \n"
    "#    Account                               Plan    State           Use                        "
    "         5h         7d            1x reset\n"
    "───  ────────────────────────────────────  ──────  ──────────────  "
    "──────────────────────────────────  ─────────  ────────────  ────────\n"
    "1    work-pro                              pro     active          63% left, 5h reset 2h14m   "
    "         63%/2h14m  88%/4d1h      avail   \n"
    "2    home-plus                             plus    active, temp    temp cooked, cannot start  "
    "         0%/1h30m   36%/2d7h      unknown \n"
    "3    old                                           expired, error  usage unavailable          "
    "                                  unknown \n"
    "\n"
    "OpenCode Go accounts                                                                          "
    "       \n"
    "#    Account                               Plan    State           Use                        "
    "       \n"
    "───  ────────────────────────────────────  ──────  ──────────────  "
    "──────────────────────────────────\n"
    "4    go-team                                       active          30% left, protected < 40%  "
    "       \n"
    "\n";

TEST(UsageReport, WorkedExampleAtWidth80) {
  EXPECT_EQ(render(example_document(), 80), kReportAt80);
}

TEST(UsageReport, WorkedExampleAtWidth140) {
  EXPECT_EQ(render(example_document(), 140), kReportAt140);
}

TEST(UsageReport, ColouredRowsCarryStylesAndAlternateTheBand) {
  const auto lines = lines_of(render(example_document(), 80, true));
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[1], "\x1b[2mUsage cached 12s ago (60s refresh target)\x1b[0m");
  EXPECT_EQ(
      lines[6],
      "\x1b[2m1  \x1b[0m  \x1b[1m\x1b[37mwork-pro            \x1b[0m  \x1b[2mpro \x1b[0m  "
      "\x1b[36mactive        \x1b[0m  \x1b[32m63% left, 5h re…\x1b[0m  \x1b[32m63%/2h14m\x1b[0m");
  EXPECT_EQ(
      lines[7],
      "\x1b[48;5;236m\x1b[2m2  \x1b[0m\x1b[48;5;236m  "
      "\x1b[0m\x1b[48;5;236m\x1b[1m\x1b[37mhome-plus           \x1b[0m\x1b[48;5;236m  "
      "\x1b[0m\x1b[48;5;236m\x1b[2mplus\x1b[0m\x1b[48;5;236m  \x1b[0m\x1b[48;5;236m\x1b[33mactive, "
      "temp  \x1b[0m\x1b[48;5;236m  \x1b[0m\x1b[48;5;236m\x1b[33mtemp cooked, "
      "ca…\x1b[0m\x1b[48;5;236m  \x1b[0m\x1b[48;5;236m\x1b[31m0%/1h30m \x1b[0m");
  // Row 3 has no band: its empty 5h cell, which has no style, is plain spaces.
  EXPECT_TRUE(lines[8].ends_with("[0m" + std::string(11, ' '))) << lines[8];
}

TEST(UsageReport, AllElevenColumnsFitAtWidth200) {
  const auto lines = lines_of(render(example_document(), 200));
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(count_scalars(lines[3]), 167u);
  EXPECT_TRUE(lines[4].ends_with("1x reset  $        Spark     Spark wk  ")) << lines[4];
  EXPECT_TRUE(lines[6].ends_with("avail     $4.20    20%/10m   95%       ")) << lines[6];
}

std::string headers_of(const std::vector<ReportColumn>& columns) {
  std::string out;
  for (const auto& c : columns) out += fmt::format("{}:{} ", c.header, c.width);
  return out;
}

TEST(UsageReportColumns, OptionalColumnsAreTriedOneByOne) {
  const std::string base_narrow = "#:3 Account:20 Plan:4 State:14 Use:16 ";
  const std::string base_wide = "#:3 Account:36 Plan:6 State:14 Use:34 ";
  const struct {
    std::string_view provider;
    std::uint64_t width;
    std::string expected;
  } cases[] = {
      {"codex", 0, base_narrow},
      {"codex", 74, base_narrow + "$:7 "},
      {"codex", 75, base_narrow + "1x reset:8 "},  // "5h" does not fit but a later one does
      {"codex", 76, base_narrow + "5h:9 "},
      {"codex", 80, base_narrow + "5h:9 "},
      {"codex", 99, base_narrow + "5h:9 7d:12 $:7 "},
      {"codex", 100, base_wide},
      {"codex", 140, base_wide + "5h:9 7d:12 1x reset:8 "},
      {"codex", 200, base_wide + "5h:9 7d:12 1x reset:8 $:7 Spark:8 Spark wk:10 "},
      {"codex", UINT64_MAX, base_wide + "5h:9 7d:12 1x reset:8 $:7 Spark:8 Spark wk:10 "},
      {"opencode-go", 200, base_wide},
      {"Codex", 200, base_wide},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(headers_of(usage_report_columns(c.provider, c.width)), c.expected)
        << c.provider << " at " << c.width;
  }
}

TEST(UsageReport, TitleIsFittedToTheTableNotTheTerminal) {
  const json document = parse(R"({"accounts":[
      {"provider":"a-provider-name-that-is-far-longer-than-any-table-could-ever-be-made"}]})");
  const auto lines = lines_of(render(document, 0));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2],
            "a-provider-name-that-is-far-longer-than-any-table-could-ever-be-\xE2\x80\xA6");
  EXPECT_EQ(count_scalars(lines[2]), 65u);
  EXPECT_EQ(lines[3], "#    Account               Plan  State           Use             ");
}

TEST(UsageReport, WidthReadsColumnsThenConsoleThenFallback) {
  const struct {
    std::optional<std::string> columns;
    std::optional<std::uint16_t> console;
    std::uint64_t expected;
  } cases[] = {
      {"120", 50, 120},
      {"+120", 50, 120},
      {"0", 50, 0},
      {"99", std::nullopt, 99},
      {"18446744073709551615", 50, UINT64_MAX},
      {"18446744073709551616", 50, 50},  // does not fit 64 bits
      {"-5", 50, 50},
      {"abc", 50, 50},
      {"", 50, 50},
      {" 90", 50, 50},
      {"90 ", 50, 50},
      {"+", 50, 50},
      {"++1", 50, 50},
      {"\xFF", 50, 50},
      {std::nullopt, 50, 50},
      {std::nullopt, std::nullopt, 140},
      {"abc", std::nullopt, 140},
  };
  for (const auto& c : cases) {
    MapEnvironment env;
    if (c.columns) env.set("COLUMNS", *c.columns);
    testing::MemoryConsole console;
    if (c.console) console.set_terminal_size(TerminalSize{*c.console, 24});
    EXPECT_EQ(usage_report_width(env, console), c.expected) << c.columns.value_or("(unset)");
  }
}

TEST(UsageReport, ColourSwitchOrder) {
  using Vars = std::map<std::string, std::string>;
  const struct {
    Vars vars;
    bool terminal;
    bool expected;
  } cases[] = {
      {{}, true, true},
      {{}, false, false},
      {{{"NO_COLOR", ""}}, true, false},
      {{{"NO_COLOR", "1"}, {"FORCE_COLOR", "1"}}, true, false},
      {{{"VL_NO_COLOR", ""}}, true, false},
      {{{"VL_NO_COLOR", "no"}, {"FORCE_COLOR", "1"}}, true, false},
      {{{"TERM", "dumb"}, {"FORCE_COLOR", "1"}}, true, false},
      {{{"TERM", "dumb"}}, true, false},
      {{{"TERM", "Dumb"}}, true, true},
      {{{"TERM", "xterm"}, {"FORCE_COLOR", "1"}}, false, true},
      {{{"FORCE_COLOR", ""}}, false, true},
      {{{"FORCE_COLOR", "0"}}, false, false},
      {{{"FORCE_COLOR", "0"}}, true, true},
      {{{"FORCE_COLOR", "\xFF"}}, false, false},  // not valid Unicode: ignored
  };
  for (const auto& c : cases) {
    std::string where;
    for (const auto& [k, v] : c.vars) where += k + "=" + v + " ";
    EXPECT_EQ(usage_report_colour(MapEnvironment(c.vars), c.terminal), c.expected)
        << where << "terminal=" << c.terminal;
  }
}

/// What `append` adds to a line that already holds text (which it must leave as it is).
template <class Append, class... Args>
std::string appended(Append append, const Args&... args) {
  std::string line = "|";
  append(line, args...);
  EXPECT_TRUE(line.starts_with("|")) << line;
  return line.substr(1);
}

TEST(ReportText, FitCountsCharactersNotBytes) {
  const struct {
    std::string_view text;
    std::size_t width;
    std::string_view expected;
  } cases[] = {
      {"abc", 5, "abc  "},
      {"abc", 3, "abc"},
      {"abcd", 3, "ab\xE2\x80\xA6"},
      {"abcd", 2, "a\xE2\x80\xA6"},
      {"abcd", 1, "\xE2\x80\xA6"},
      {"abcd", 0, ""},
      {"", 0, ""},
      {"", 3, "   "},
      {"\xC3\xA9t\xC3\xA9", 4, "\xC3\xA9t\xC3\xA9 "},  // 3 characters, 5 bytes
      {"\xC3\xA9t\xC3\xA9", 3, "\xC3\xA9t\xC3\xA9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 2, "\xE6\x97\xA5\xE2\x80\xA6"},  // 日本語
      {"\xF0\x9F\x98\x80x", 2, "\xF0\x9F\x98\x80x"},
      {"1000", 3, "10\xE2\x80\xA6"},
      // Longer texts, with multibyte characters straddling every 8-byte boundary.
      {"abcdefghijklmnopq", 17, "abcdefghijklmnopq"},
      {"abcdefghijklmnopq", 16, "abcdefghijklmno\xE2\x80\xA6"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 9,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 "},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 7,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
      {"abcdefg\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80z", 12,
       "abcdefg\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80z "},
      {"abcdefg\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80z", 11,
       "abcdefg\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80z"},
      {"abcdefg\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80z", 10,
       "abcdefg\xE6\x97\xA5\xE6\x9C\xAC\xE2\x80\xA6"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(appended(append_fit, c.text, c.width), c.expected) << c.text << "/" << c.width;
}

TEST(ReportText, Durations) {
  const struct {
    std::uint64_t seconds;
    std::string_view expected;
  } cases[] = {
      {1, "1m"},      {45, "1m"},      {60, "1m"},        {89, "1m"},
      {90, "2m"},     {3599, "60m"},   {3600, "1h"},      {3659, "1h"},
      {3660, "1h1m"}, {8040, "2h14m"}, {86399, "23h59m"}, {86400, "1d"},
      {89999, "1d"},  {90000, "1d1h"}, {350000, "4d1h"},  {UINT64_MAX, "213503982334601d7h"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(appended(append_duration, c.seconds), c.expected) << c.seconds;
}

TEST(ReportText, PercentRoundsHalvesToEven) {
  // The last three sit around 2^52, where a double stops holding fractions.
  const struct {
    double value;
    std::string_view expected;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {0.4, "0"},
      {0.5, "0"},
      {1.5, "2"},
      {62.5, "62"},
      {63.5, "64"},
      {39.6, "40"},
      {35.5, "36"},
      {99.5, "100"},
      {103, "103"},
      {-2.5, "-2"},
      {-0.4, "0"},
      {1e20, "100000000000000000000"},
      {4503599627370495.5, "4503599627370496"},
      {-4503599627370494.5, "-4503599627370494"},
      {4503599627370497.0, "4503599627370497"},
  };
  for (const auto& c : cases) EXPECT_EQ(appended(append_percent, c.value), c.expected) << c.value;
}

/// A one-account codex document whose five-hour window is used by `used` percent.
json five_hour_used(double used) {
  return parse(fmt::format(R"({{"accounts":[{{"provider":"codex","state":"active","usage":{{
      "rate_limit":{{"primary_window":{{"used_percent":{},"limit_window_seconds":18000}}}}}}}}]}})",
                           used));
}

TEST(UsageReport, WindowAndUseCellsAreStyledByTheUsedShare) {
  const struct {
    double used;
    std::string_view use_cell;
    std::string_view five_hour_cell;
  } cases[] = {
      {69.9, "\x1b[33m30% left, prote…\x1b[0m", "\x1b[32m30%      \x1b[0m"},
      {70, "\x1b[33m30% left, prote…\x1b[0m", "\x1b[33m30%      \x1b[0m"},
      {60, "\x1b[32m40% left        \x1b[0m", "\x1b[32m40%      \x1b[0m"},
      {60.4, "\x1b[33m40% left, prote…\x1b[0m", "\x1b[32m40%      \x1b[0m"},
      {89.9, "\x1b[33m10% left, prote…\x1b[0m", "\x1b[33m10%      \x1b[0m"},
      {90, "\x1b[33m10% left, prote…\x1b[0m", "\x1b[31m10%      \x1b[0m"},
      {100, "\x1b[33mtemp cooked, ca…\x1b[0m", "\x1b[31m0%       \x1b[0m"},
  };
  for (const auto& c : cases) {
    const auto lines = lines_of(render(five_hour_used(c.used), 76, true));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_TRUE(lines[5].ends_with(fmt::format("{}  {}", c.use_cell, c.five_hour_cell)))
        << c.used << ": " << lines[5];
  }
}

TEST(UsageReport, HeaderLinesAndTheEmptyReport) {
  const struct {
    std::string_view document;
    std::string_view expected;
  } cases[] = {
      {R"({"accounts":[]})",
       "Credential storage: velmora cloud (Research, team-7)\n"
       "\nNo accounts configured. Run `vl add`.\n"},
      {R"({"usageAgeSeconds":0,"cacheMaxAgeSeconds":60,"accounts":null})",
       "Credential storage: velmora cloud (Research, team-7)\n"
       "\nNo accounts configured. Run `vl add`.\n"},
      {R"({"usageAgeSeconds":5})",
       "Credential storage: velmora cloud (Research, team-7)\n"
       "Usage cached 5s ago\n"
       "\nNo accounts configured. Run `vl add`.\n"},
      {R"({"usageAgeSeconds":5,"cacheMaxAgeSeconds":0})",
       "Credential storage: velmora cloud (Research, team-7)\n"
       "Usage cached 5s ago (0s refresh target)\n"
       "\nNo accounts configured. Run `vl add`.\n"},
      {R"({"usageAgeSeconds":5.0,"cacheMaxAgeSeconds":1})",
       "Credential storage: velmora cloud (Research, team-7)\n"
       "\nNo accounts configured. Run `vl add`.\n"},
      {R"(["not", "an", "object"])",
       "Credential storage: velmora cloud (Research, team-7)\n"
       "\nNo accounts configured. Run `vl add`.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(parse(c.document), 80), c.expected) << c.document;
}

std::string trim_right(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

TEST(UsageReport, RowsAreNumberedAcrossTablesInFirstAppearanceOrder) {
  // Providers interleave; tables follow first appearance and rows keep document order. The
  // fallback provider "unknown" gets a table of its own with the five base columns.
  const json document = parse(R"({"accounts":[
      {"label":"c1","provider":"codex","state":"active"}, {"label":"x1","state":"paused"},
      {"label":"c2","provider":"codex"}, {"label":"o1","provider":"opencode"},
      {"label":"x2","provider":7,"state":"Expired"}]})");
  std::vector<std::string> lines;
  for (const auto& line : lines_of(render(document, 0))) lines.push_back(trim_right(line));
  const std::vector<std::string> expected = {
      "Credential storage: velmora cloud (Research, team-7)",
      "",
      "Codex accounts",
      "#    Account               Plan  State           Use",
      "───  ────────────────────  ────  ──────────────  ────────────────",
      "1    c1                          active          100% left",
      "2    c2                          unknown         100% left",
      "",
      "unknown",
      "#    Account               Plan  State           Use",
      "───  ────────────────────  ────  ──────────────  ────────────────",
      "3    x1                          paused          100% left",
      "4    x2                          Expired         100% left",
      "",
      "OpenCode Go accounts",
      "#    Account               Plan  State           Use",
      "───  ────────────────────  ────  ──────────────  ────────────────",
      "5    o1                          unknown         100% left",
      "",
      "",
  };
  EXPECT_EQ(lines, expected);

  // The band follows the row number across tables; an empty cell on a banded row is painted.
  const auto coloured = lines_of(render(document, 0, true));
  const std::string band = "\x1b[48;5;236m";
  for (const std::size_t row : {5u, 6u, 11u, 12u, 17u}) {
    ASSERT_LT(row, coloured.size());
    const bool even = row == 6 || row == 12;
    EXPECT_EQ(coloured[row].starts_with(band), even) << coloured[row];
  }
  EXPECT_NE(coloured[12].find(band + "\x1b[2m    \x1b[0m"), std::string::npos) << coloured[12];
  EXPECT_NE(coloured[11].find("  \x1b[2m    \x1b[0m  "), std::string::npos) << coloured[11];
}

TEST(UsageReport, CellsThatAreBlankedOrCut) {
  // A cooked account hides its five-hour window; a used-up Spark week hides the Spark window;
  // a long label is cut; row 1000 no longer fits its column.
  std::string accounts;
  for (int i = 0; i < 999; ++i) accounts += R"({"provider":"x"},)";
  const json document = parse(R"({"accounts":[)" + accounts + R"(
      {"label":"a-label-of-25-characters!","provider":"codex","state":"active","usage":{
        "rate_limit":{
          "primary_window":{"used_percent":20,"limit_window_seconds":18000},
          "secondary_window":{"used_percent":100,"limit_window_seconds":604800}},
        "rate_limit_reset_credits":{"available_count":0},
        "additional_rate_limits":[{"limit_name":"spark","rate_limit":{
          "primary_window":{"used_percent":10},
          "secondary_window":{"used_percent":100,"reset_after_seconds":90}}}]}}]})");
  const auto row_1000 = [&](std::uint64_t width) {
    for (const auto& line : lines_of(render(document, width))) {
      if (line.starts_with("10\xE2\x80\xA6")) return line;
    }
    return std::string("(no row 1000)");
  };
  EXPECT_EQ(row_1000(99), std::string("10\xE2\x80\xA6") + "  " + "a-label-of-25-chara\xE2\x80\xA6" +
                              "  " + "    " + "  " + "active, cooked" + "  " +
                              "cooked, cannot \xE2\x80\xA6" + "  " + "         " + "  " +
                              "0%          " + "  " + "       ");
  EXPECT_TRUE(row_1000(200).ends_with(std::string("used    ") + "  " + "       " + "  " +
                                      "        " + "  " + "0%/2m     "))
      << row_1000(200);
}

}  // namespace
}  // namespace velmora
