/*
 * Measures, cuts, trims and splits UTF-8 text. Counting and cutting look only at the top two bits
 * of each byte and rely on valid input, while trimming and splitting decode each character through
 * one shared walk that also copes with ill-formed bytes. Functions that return views point into
 * the caller's text, which must outlive them.
 */
#include "platform/text/text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace velmora {

std::size_t count_scalars(std::string_view utf8) {
  // Every byte that is not a continuation byte (10xxxxxx) starts a scalar value. Eight bytes are
  // looked at a time, since the usage report measures every cell.
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::size_t continuation = 0;
  std::size_t i = 0;
  for (; i + 8 <= utf8.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, utf8.data() + i, sizeof word);
    // Shifting left by one puts bit 6 of each byte under its bit 7, so a high bit survives only
    // where bit 7 is set and bit 6 clear: 0x82 counts, 0xE2 does not. Bits that cross into the
    // next byte land in its bit 0 and are masked off, so byte order does not matter.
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
      // The stop comes at the start of the next character, not when the count runs out, so the
      // last one kept retains its continuation bytes. With count 1, the bytes C3 A9 21 are cut at
      // index 2. A count beyond the text returns all of it.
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
    std::size_t n = decode_utf8(text.substr(i), c);
    const bool space = n != 0 && is_unicode_whitespace(c);
    // A length of 0 marks bytes that do not decode; stepping over one byte keeps the loop moving.
    if (n == 0) n = 1;
    on_char(i, n, space);
    i += n;
  }
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  // The text's size stands for "no visible character yet", since no character can begin there;
  // text that is empty or all white space ends with it unchanged.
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
  // npos means that no word is open. For " a  b" a word opens at 1, closes at 2, and another opens
  // at 4.
  std::size_t start = std::string_view::npos;
  for_each_char(text, [&](std::size_t begin, std::size_t, bool space) {
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, begin - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = begin;
    }
  });
  // A word that runs to the end has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = ascii_lower(ch);
  return out;
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace velmora
