#include "platform/base/unicode/utf8.hpp"

#include <algorithm>

namespace velmora {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

/// Length of the maximal prefix of an ill-formed sequence (what a decoder replaces by one U+FFFD).
std::size_t invalid_run(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  std::size_t expected = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    expected = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF)
    expected = 3;
  else if (b0 >= 0xF0 && b0 <= 0xF4)
    expected = 4;
  else
    return 1;
  std::size_t i = 1;
  for (; i < expected && i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    unsigned char low = 0x80, high = 0xBF;
    if (i == 1) {
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    }
    if (b < low || b > high) break;
  }
  return i;
}

}  // namespace

std::size_t decode_utf8(std::string_view bytes, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1Fu, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0Fu, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (b & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

bool is_valid_utf8(std::string_view bytes) {
  char32_t c;
  while (!bytes.empty()) {
    const std::size_t n = decode_utf8(bytes, c);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::size_t utf8_whole_prefix(std::string_view bytes) {
  // A cut-off sequence is at most three bytes long: look back that far for its lead byte.
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = (byte & 0xE0) == 0xC0   ? 2
                               : (byte & 0xF0) == 0xE0 ? 3
                               : (byte & 0xF8) == 0xF0 ? 4
                                                       : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t c;
  while (!bytes.empty()) {
    std::size_t n = decode_utf8(bytes, c);
    if (n != 0) {
      out.append(bytes.substr(0, n));
    } else {
      n = invalid_run(bytes);
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(n);
  }
  return out;
}

std::u32string utf8_scalars(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t c = 0;
    std::size_t n = decode_utf8(bytes, c);
    if (n == 0) {
      n = invalid_run(bytes);
      c = 0xFFFD;
    }
    out.push_back(c);
    bytes.remove_prefix(n);
  }
  return out;
}

}  // namespace velmora
