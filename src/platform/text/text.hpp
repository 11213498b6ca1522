#pragma once

// Text rules: Unicode scalars and white space, ASCII case and digits, slashes.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/unicode/utf8.hpp"

namespace velmora {

/// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view utf8);

/// The first `count` Unicode scalar values of valid UTF-8 text.
std::string_view take_scalars(std::string_view utf8, std::size_t count);

/// True for the characters that Unicode calls White_Space, given as a code point.
bool is_unicode_whitespace(char32_t c);

/// True when `c` is a virama (canonical combining class 9): the mark after which a zero-width
/// joiner or non-joiner shapes the conjuncts of the Brahmic scripts.
bool is_virama(char32_t c);

/// `text` without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

/// `text` split at runs of Unicode white space, with no empty words.
std::vector<std::string_view> split_unicode_words(std::string_view text);

/// `c` lowered when it is an ASCII letter; every other byte unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// ASCII letters lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

/// The value of an ASCII hexadecimal digit (either case); -1 for any other byte.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// `text` with every trailing '/' removed.
std::string_view strip_trailing_slashes(std::string_view text);

}  // namespace velmora
