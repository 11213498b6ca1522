#pragma once

// Key presses read from the terminal.

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora {

/// One key press read from the terminal.
struct Key {
  enum class Code { Char, Enter, Esc, Up, Down, Left, Right, Other };
  Code code = Code::Other;
  /// The character of a Char key, as a Unicode code point (the letter for Control chords).
  char32_t ch = 0;
  /// True when Control was held (a Char from the control bytes 0x01-0x1A, such as Ctrl-C).
  bool ctrl = false;

  static Key character(char32_t c, bool ctrl = false) { return Key{Code::Char, c, ctrl}; }
  static Key of(Code code) { return Key{code, 0, false}; }
  bool operator==(const Key&) const = default;
};

/// A key decoded from the front of the input, and the bytes it used.
struct DecodedKey {
  Key key;
  std::size_t length = 0;
};

/// Decodes the first key in raw terminal input. Returns nothing when `input` holds only the
/// start of a key and more bytes may still come (`more_may_come`); otherwise a lone ESC is
/// Esc and an unfinished sequence is Other. `input` must not be empty.
std::optional<DecodedKey> decode_key(std::string_view input, bool more_may_come);

}  // namespace velmora
