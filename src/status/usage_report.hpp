#pragma once

// The usage report: the table of accounts and their usage, as text.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora {

class Console;
class Environment;

/// Whether the report is coloured: NO_COLOR or VL_NO_COLOR (any value) off; TERM=dumb off;
/// FORCE_COLOR other than "0" on; else on exactly when standard output is a terminal.
bool usage_report_colour(const Environment& env, bool stdout_is_terminal);

/// The terminal width for the report's tables: COLUMNS when it is an optional '+' and digits
/// fitting 64 bits, else the console's width, else 140.
std::uint64_t usage_report_width(const Environment& env, const Console& console);

/// The whole usage report for an account-list document (any JSON value), the configured team
/// name and id, the colour switch and the terminal width.
std::string render_usage_report(const nlohmann::json& document, std::string_view team_name,
                                std::string_view team_id, bool colour, std::uint64_t width);

}  // namespace velmora
