#include "tui/keys.hpp"

namespace velmora {
namespace {

constexpr char kEsc = '\x1b';

/// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte that cannot lead one.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

/// Decodes the UTF-8 character at the front of `input`.
std::optional<DecodedKey> decode_character(std::string_view input, bool more_may_come) {
  const auto lead = static_cast<unsigned char>(input[0]);
  const std::size_t length = utf8_length(lead);
  if (length == 0) return DecodedKey{Key::of(Key::Code::Other), 1};
  if (input.size() < length) {
    if (more_may_come) return std::nullopt;
    return DecodedKey{Key::of(Key::Code::Other), input.size()};
  }
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(input[i]);
    if ((next & 0xC0) != 0x80) return DecodedKey{Key::of(Key::Code::Other), i};
    c = (c << 6) | (next & 0x3F);
  }
  return DecodedKey{Key::character(c), length};
}

Key arrow(char final_byte) {
  switch (final_byte) {
    case 'A':
      return Key::of(Key::Code::Up);
    case 'B':
      return Key::of(Key::Code::Down);
    case 'C':
      return Key::of(Key::Code::Right);
    case 'D':
      return Key::of(Key::Code::Left);
    default:
      return Key::of(Key::Code::Other);
  }
}

/// Decodes input that starts with ESC: a CSI sequence ("ESC [" parameters, final byte), an
/// SS3 sequence ("ESC O" and one byte), or Esc itself.
std::optional<DecodedKey> decode_escape(std::string_view input, bool more_may_come) {
  if (input.size() == 1) {
    if (more_may_come) return std::nullopt;
    return DecodedKey{Key::of(Key::Code::Esc), 1};
  }
  if (input[1] == 'O') {
    if (input.size() < 3) {
      if (more_may_come) return std::nullopt;
      return DecodedKey{Key::of(Key::Code::Other), input.size()};
    }
    return DecodedKey{arrow(input[2]), 3};
  }
  if (input[1] == '[') {
    for (std::size_t i = 2; i < input.size(); ++i) {
      const auto byte = static_cast<unsigned char>(input[i]);
      if (byte >= 0x40 && byte <= 0x7E) {
        // Only plain arrows count; a modified arrow (ESC [ 1 ; 5 A) is another key.
        const Key key = i == 2 ? arrow(input[i]) : Key::of(Key::Code::Other);
        return DecodedKey{key, i + 1};
      }
    }
    if (more_may_come) return std::nullopt;
    return DecodedKey{Key::of(Key::Code::Other), input.size()};
  }
  // ESC ESC: the first is Esc on its own. ESC and another character: an Alt chord, which no
  // menu uses.
  if (input[1] == kEsc) return DecodedKey{Key::of(Key::Code::Esc), 1};
  const auto rest = decode_character(input.substr(1), more_may_come);
  if (!rest) return std::nullopt;
  return DecodedKey{Key::of(Key::Code::Other), rest->length + 1};
}

}  // namespace

std::optional<DecodedKey> decode_key(std::string_view input, bool more_may_come) {
  const auto byte = static_cast<unsigned char>(input[0]);
  if (byte == kEsc) return decode_escape(input, more_may_come);
  if (byte == '\r' || byte == '\n') return DecodedKey{Key::of(Key::Code::Enter), 1};
  if (byte >= 0x01 && byte <= 0x1A) {
    return DecodedKey{Key::character(static_cast<char32_t>('a' + byte - 1), true), 1};
  }
  if (byte < 0x20 || byte == 0x7F) return DecodedKey{Key::of(Key::Code::Other), 1};
  return decode_character(input, more_may_come);
}

}  // namespace velmora
