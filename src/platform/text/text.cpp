#include "platform/text/text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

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

/// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when it is ill-formed.
/// Stores the decoded value in `out`.
std::size_t decode_one(std::string_view bytes, char32_t& out) {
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

bool is_valid_utf8(std::string_view bytes) {
  char32_t c;
  while (!bytes.empty()) {
    const std::size_t n = decode_one(bytes, c);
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
    std::size_t n = decode_one(bytes, c);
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
    std::size_t n = decode_one(bytes, c);
    if (n == 0) {
      n = invalid_run(bytes);
      c = 0xFFFD;
    }
    out.push_back(c);
    bytes.remove_prefix(n);
  }
  return out;
}

std::size_t count_scalars(std::string_view utf8) {
  // Every byte that is not a continuation byte (10xxxxxx) starts a scalar value. Eight bytes are
  // looked at a time, since the usage report measures every cell.
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::size_t continuation = 0;
  std::size_t i = 0;
  for (; i + 8 <= utf8.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, utf8.data() + i, sizeof word);
    continuation += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & kHigh));
  }
  for (; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0u) == 0x80u) ++continuation;
  }
  return utf8.size() - continuation;
}

std::string_view take_scalars(std::string_view utf8, std::size_t count) {
  std::size_t i = 0;
  for (; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0u) != 0x80u) {
      if (count == 0) break;
      --count;
    }
  }
  return utf8.substr(0, i);
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_virama(char32_t c) {
  static constexpr char32_t kViramas[] = {
      0x094D,  0x09CD,  0x0A4D,  0x0ACD,  0x0B4D,  0x0BCD,  0x0C4D,  0x0CCD,  0x0D3B,  0x0D3C,
      0x0D4D,  0x0DCA,  0x0E3A,  0x0EBA,  0x0F84,  0x1039,  0x103A,  0x1714,  0x1715,  0x1734,
      0x17D2,  0x1A60,  0x1B44,  0x1BAA,  0x1BAB,  0x1BF2,  0x1BF3,  0x2D7F,  0xA806,  0xA82C,
      0xA8C4,  0xA953,  0xA9C0,  0xAAF6,  0xABED,  0x10A3F, 0x11046, 0x11070, 0x1107F, 0x110B9,
      0x11133, 0x11134, 0x111C0, 0x11235, 0x112EA, 0x1134D, 0x11442, 0x114C2, 0x115BF, 0x1163F,
      0x116B6, 0x1172B, 0x11839, 0x1193D, 0x1193E, 0x119E0, 0x11A34, 0x11A47, 0x11A99, 0x11C3F,
      0x11D44, 0x11D45, 0x11D97, 0x11F41, 0x11F42};
  for (const char32_t virama : kViramas) {
    if (c == virama) return true;
  }
  return false;
}

namespace {

/// Calls `on_char(begin, length, is_space)` for each character of `text` (ill-formed bytes count
/// as non-space characters of length 1).
template <class F>
void for_each_char(std::string_view text, F on_char) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t n = decode_one(text.substr(i), c);
    const bool space = n != 0 && is_unicode_whitespace(c);
    if (n == 0) n = 1;
    on_char(i, n, space);
    i += n;
  }
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  for_each_char(text, [&](std::size_t begin, std::size_t length, bool space) {
    if (space) return;
    if (first == text.size()) first = begin;
    last = begin + length;
  });
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for_each_char(text, [&](std::size_t begin, std::size_t, bool space) {
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, begin - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = begin;
    }
  });
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace velmora
