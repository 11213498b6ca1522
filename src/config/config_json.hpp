#pragma once

// The text of `config.json`: writing the record in its exact layout and reading it back strictly.

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// `config` in the file's exact layout: one key per line, two-space indent, keys in file order,
/// ending with "}" and one newline.
std::string render_config(const Config& config);

/// Reads the text of `config.json` strictly: one JSON object, each of the eleven keys exactly
/// once and a string, other keys ignored, nothing but white space after it. A failure is the
/// message "invalid velmora config: {description} at line {l} column {c}".
Result<Config> parse_config(std::string_view text);

}  // namespace velmora
