/*
 * Builds the quoted string in one pass over the bytes: the short escape is tried first, then the
 * numeric escape for other control bytes, and the rest is copied, so UTF-8 sequences pass through
 * unchecked.
 */
#include "platform/text/quoted_string.hpp"

namespace velmora {
namespace {

/// The short escape of `c`, or nothing.
std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return {};
  }
}

}  // namespace

std::string quote_string(std::string_view text, ControlEscape escape) {
  const std::string_view hex =
      escape == ControlEscape::Json ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass the
    // test for control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (const auto short_form = short_escape(c); !short_form.empty()) {
      out += short_form;
    } else if (byte < 0x20 || (byte == 0x7f && escape == ControlEscape::Toml)) {
      out += "\\u00";
      // Two digits are enough, as no escaped byte is above 0x7f: 0x1f gives '1' and then 'f'.
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace velmora
