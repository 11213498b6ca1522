#include "platform/base/unicode/wide_text.hpp"

#include "platform/base/unicode/utf8.hpp"

namespace velmora {
namespace {

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
    return;
  }
  c -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

/// Decodes one generalised UTF-8 sequence (surrogates allowed) at the front of `text`; the
/// code point and its length, or nothing for bytes that form no character.
bool decode_one(std::string_view text, char32_t& c, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    c = lead;
    length = 1;
    return true;
  }
  std::size_t count;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2, min = 0x80, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3, min = 0x800, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4, min = 0x10000, c = lead & 0x07;
  } else {
    return false;
  }
  if (text.size() < count) return false;
  for (std::size_t i = 1; i < count; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return false;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF) return false;
  length = count;
  return true;
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    append_utf8(out, c);  // a lone surrogate keeps its own three bytes
  }
  return out;
}

std::u16string utf16_from_wtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t length = 0;
    if (!decode_one(text, c, length)) {
      out.push_back(u'\uFFFD');
      text.remove_prefix(1);
      continue;
    }
    append_utf16(out, c);
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace velmora
