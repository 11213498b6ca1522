#pragma once

// UTF-8 decoding, checking and repair, beneath the text functions and the UTF-16 conversions.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// Appends the UTF-8 bytes of `c` (up to U+10FFFF; a surrogate gets its own three bytes).
void append_utf8(std::string& out, char32_t c);

/// The length of `bytes` without the start of a UTF-8 sequence that is cut off at its end (a
/// lead byte and fewer continuation bytes than it announces): the part that can be passed on
/// now, the rest waiting for the bytes that complete it. Anything else counts as complete.
std::size_t utf8_whole_prefix(std::string_view bytes);

/// Length of the well-formed UTF-8 sequence at the start of `bytes` (which is not empty), or 0
/// when it is ill-formed. Stores the decoded value in `out`.
std::size_t decode_utf8(std::string_view bytes, char32_t& out);

/// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, as lossy conversions do.
std::string to_utf8_lossy(std::string_view bytes);

/// The Unicode scalar values of `bytes`, each ill-formed sequence counting as one U+FFFD.
std::u32string utf8_scalars(std::string_view bytes);

}  // namespace velmora
