#pragma once

// Percent-encoding and decoding by the URL standard's byte classes.

#include <string>
#include <string_view>

namespace velmora::url_detail {

/// The byte classes of the URL standard whose members are percent-encoded.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

/// True when byte `c` must be percent-encoded in `set`.
bool in_encode_set(unsigned char c, EncodeSet set);

/// Appends `c` to `out`, as "%XX" with upper-case hex when it belongs to `set`.
void append_encoded(std::string& out, unsigned char c, EncodeSet set);

/// Appends "%XX" for byte `c` with upper-case hex digits.
void append_percent_byte(std::string& out, unsigned char c);

/// `text` with every "%XX" escape (two hex digits) decoded; other bytes, stray '%' included, kept.
std::string percent_decode(std::string_view text);

/// True for an ASCII hex digit.
bool is_hex_digit(char c);

}  // namespace velmora::url_detail
