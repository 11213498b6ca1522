#pragma once

// Conversions between the program's byte strings and UTF-16.

#include <string>
#include <string_view>

namespace velmora {

/// UTF-16 text (as Windows holds names, arguments and the environment) as the program's byte
/// strings: UTF-8, except that a surrogate without its partner keeps its own three-byte form
/// (ED A0..BF xx). Such a string is not valid UTF-8, so the program sees it as not Unicode,
/// and `utf16_from_wtf8` gives the original UTF-16 back unchanged.
std::string wtf8_from_utf16(std::u16string_view text);

/// The UTF-16 form of a byte string made by `wtf8_from_utf16` (or of any UTF-8 text). Bytes
/// that form no character become U+FFFD.
std::u16string utf16_from_wtf8(std::string_view text);

}  // namespace velmora
