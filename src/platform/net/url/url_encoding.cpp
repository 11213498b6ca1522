#include "platform/net/url/url_encoding.hpp"

#include "platform/text/text.hpp"

namespace velmora::url_detail {

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Applies to every set, so the cases below only deal with printable ASCII.
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      // Path extends Query, and Userinfo extends Path; a byte added to Query is therefore encoded
      // in those two as well.
      return in_encode_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void append_percent_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // `c` is unsigned, so the shift gives 0 to 15 and stays within the table.
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    append_percent_byte(out, c);
  } else {
    out += static_cast<char>(c);
  }
}

bool is_hex_digit(char c) { return hex_value(c) >= 0; }

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
        is_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips the two digits, so decoded output is not decoded again: "%2541" gives "%41".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace velmora::url_detail
