#pragma once

// Writing text as a quoted JSON string.

#include <string>
#include <string_view>

namespace velmora {

/// How `quote_string` writes a control character that has no short escape.
enum class ControlEscape {
  Json,  ///< "\u001f": lower-case hex digits; DEL (0x7f) written as it is
  Toml,  ///< "\u001F": upper-case hex digits; DEL escaped as "\u007F" too
};

/// `text` in double quotation marks, as JSON and TOML basic strings both write it: quotation
/// mark, backslash, backspace, tab, line feed, form feed and carriage return as \" \\ \b \t \n
/// \f \r, the other control characters as `escape` says, every other byte as it is.
std::string quote_string(std::string_view text, ControlEscape escape);

}  // namespace velmora
