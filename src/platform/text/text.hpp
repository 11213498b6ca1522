#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// Appends the UTF-8 bytes of `c` (up to U+10FFFF; a surrogate gets its own three bytes).
void append_utf8(std::string& out, char32_t c);

/// The length of `bytes` without the start of a UTF-8 sequence that is cut off at its end (a
/// lead byte and fewer continuation bytes than it announces): the part that can be passed on
/// now, the rest waiting for the bytes that complete it. Anything else counts as complete.
std::size_t utf8_whole_prefix(std::string_view bytes);

/// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, as lossy conversions do.
std::string to_utf8_lossy(std::string_view bytes);

/// The Unicode scalar values of `bytes`, each ill-formed sequence counting as one U+FFFD.
std::u32string utf8_scalars(std::string_view bytes);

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

/// ASCII letters lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

/// `text` with every trailing '/' removed.
std::string_view strip_trailing_slashes(std::string_view text);

}  // namespace velmora
