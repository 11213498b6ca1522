#include "platform/text/printable_text.hpp"

#include <vector>

#include "platform/text/combining_marks.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
/// What `shown_as` gives for a character that is left out altogether.
constexpr char32_t kLeftOut = 0xFFFFFFFF;
/// The most combining marks kept on one base character: enough for the stacked vowel points
/// and accents of Hebrew, Vietnamese or Tibetan, too few to pile marks over other lines.
constexpr std::size_t kMaxMarksPerBase = 5;

struct Range {
  char32_t first, last;
};

bool in_ranges(char32_t c, std::initializer_list<Range> ranges) {
  for (const Range& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

/// The controls that break or space a line, and the line and paragraph separators.
bool is_spacing_control(char32_t c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

/// Code points a terminal has no agreed glyph for, or that say something only between programs
/// that agreed on it: the interlinear annotation characters, the noncharacters (U+FDD0..U+FDEF
/// and the last two of every plane), the private-use areas (planes 15 and 16 included) and the
/// supplementary variation selectors (U+E0100..U+E01EF, which stand invisible after a glyph the
/// terminal draws in its one form anyway).
bool is_unshowable(char32_t c) {
  if ((c & 0xFFFE) == 0xFFFE) return true;
  return in_ranges(c, {{0xFFF9, 0xFFFB},
                       {0xFDD0, 0xFDEF},
                       {0xE000, 0xF8FF},
                       {0xE0100, 0xE01EF},
                       {0xF0000, 0x10FFFF}});
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

/// The characters that Unicode says a program shows as nothing when it cannot render them
/// (Default_Ignorable_Code_Point): the bidi embeddings, overrides, isolates and marks, the
/// zero-width space and joiners, the word joiner and invisible operators, the byte-order mark,
/// the soft hyphen, the fillers, variation selectors and tags. They can reorder or hide what a
/// line seems to say.
bool is_default_ignorable(char32_t c) {
  return in_ranges(c, {{0x00AD, 0x00AD},
                       {0x034F, 0x034F},
                       {0x061C, 0x061C},
                       {0x115F, 0x1160},
                       {0x17B4, 0x17B5},
                       {0x180B, 0x180F},
                       {0x200B, 0x200F},
                       {0x202A, 0x202E},
                       {0x2060, 0x206F},
                       {0x3164, 0x3164},
                       {0xFE00, 0xFE0F},
                       {0xFEFF, 0xFEFF},
                       {0xFFA0, 0xFFA0},
                       {0xFFF0, 0xFFF8},
                       {0x1BCA0, 0x1BCA3},
                       {0x1D173, 0x1D17A},
                       {0xE0000, 0xE0FFF}});
}

bool is_variation_selector(char32_t c) {
  return in_ranges(c, {{0x180B, 0x180D}, {0x180F, 0x180F}, {0xFE00, 0xFE0F}, {0xE0100, 0xE01EF}});
}

/// Letters of the scripts whose letters join one another (Arabic, Syriac, N'Ko, Mandaic,
/// Mongolian, Phags-pa, Adlam and the historic joining scripts), where a joiner or non-joiner
/// chooses the letters' forms.
bool is_joining_script(char32_t c) {
  return !is_default_ignorable(c) && in_ranges(c, {{0x0600, 0x07BF},
                                                   {0x07C0, 0x07FF},
                                                   {0x0840, 0x08FF},
                                                   {0x1800, 0x18AF},
                                                   {0xA840, 0xA877},
                                                   {0xFB50, 0xFDFF},
                                                   {0xFE70, 0xFEFE},
                                                   {0x10AC0, 0x10AFF},
                                                   {0x10B80, 0x10BAF},
                                                   {0x10D00, 0x10D3F},
                                                   {0x10F30, 0x10FDF},
                                                   {0x1E900, 0x1E95F}});
}

/// Pictographs that emoji sequences join, and the skin-tone modifiers between them.
bool is_pictographic(char32_t c) {
  return in_ranges(c, {{0x00A9, 0x00A9},
                       {0x00AE, 0x00AE},
                       {0x203C, 0x203C},
                       {0x2049, 0x2049},
                       {0x2122, 0x2122},
                       {0x2139, 0x2139},
                       {0x2194, 0x21AA},
                       {0x231A, 0x23FF},
                       {0x24C2, 0x24C2},
                       {0x25AA, 0x25FE},
                       {0x2600, 0x27BF},
                       {0x2934, 0x2935},
                       {0x2B05, 0x2B55},
                       {0x3030, 0x3030},
                       {0x303D, 0x303D},
                       {0x3297, 0x3299},
                       {0x1F000, 0x1FAFF},
                       {0x1FC00, 0x1FFFD}});
}

constexpr char32_t kBlackFlag = 0x1F3F4;
constexpr char32_t kCancelTag = 0xE007F;
constexpr char32_t kFirstTag = 0xE0000;

bool is_tag(char32_t c) { return c >= 0xE0000 && c <= 0xE007F; }

/// The subdivision flags that Unicode recommends for general interchange, the only ones a
/// terminal draws as a flag: England, Scotland and Wales. Any other run of tags after a black
/// flag, well-formed or not, shows as the black flag with text nobody sees.
constexpr std::string_view kSubdivisionFlags[] = {"gbeng", "gbsct", "gbwls"};

/// True when the tag at `at` belongs to one of those flags: a black flag, the subdivision's
/// letters as tag letters, a cancel tag.
bool in_flag_sequence(const std::u32string& text, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && is_tag(text[start - 1])) --start;
  std::size_t end = at + 1;
  while (end < text.size() && is_tag(text[end])) ++end;
  if (start == 0 || text[start - 1] != kBlackFlag || text[end - 1] != kCancelTag) return false;
  const std::u32string_view letters(text.data() + start, end - 1 - start);
  for (std::string_view flag : kSubdivisionFlags) {
    if (letters.size() != flag.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < flag.size(); ++i) {
      same = same && letters[i] == kFirstTag + static_cast<unsigned char>(flag[i]);
    }
    if (same) return true;
  }
  return false;
}

/// True when the zero-width joiner at `at` joins two pictographs of an emoji sequence (the
/// first may carry a modifier or presentation selector).
bool joins_emoji(const std::u32string& text, std::size_t at) {
  if (at == 0 || at + 1 >= text.size() || !is_pictographic(text[at + 1])) return false;
  std::size_t before = at - 1;
  if ((text[before] == 0xFE0F || text[before] == 0xFE0E) && before > 0) --before;
  return is_pictographic(text[before]);
}

/// True when the default-ignorable character at `at` is one a name needs, and stays: a
/// variation selector right after a visible character; a joiner or non-joiner after a virama
/// or between two letters of a joining script; a zero-width joiner inside an emoji sequence;
/// the tags of a flag.
bool keeps_ignorable(const std::u32string& text, std::size_t at) {
  const char32_t c = text[at];
  const char32_t before = at > 0 ? text[at - 1] : 0;
  const char32_t after = at + 1 < text.size() ? text[at + 1] : 0;
  if (is_variation_selector(c)) {
    return at > 0 && !is_default_ignorable(before) && !is_control(before);
  }
  if (c == 0x200C || c == 0x200D) {
    if (is_virama(before)) return true;
    if (is_joining_script(before) && is_joining_script(after)) return true;
    return c == 0x200D && joins_emoji(text, at);
  }
  // The Mongolian vowel separator, between two Mongolian letters.
  if (c == 0x180E) return is_joining_script(before) && is_joining_script(after);
  if (is_tag(c)) return in_flag_sequence(text, at);
  return false;
}

/// What the terminal is shown for the character at `at`, the `marks`-th combining mark in a
/// row when it is one: itself, a space, U+FFFD or nothing (`kLeftOut`).
char32_t shown_as(const std::u32string& text, std::size_t at, std::size_t marks) {
  const char32_t c = text[at];
  if (is_spacing_control(c)) return ' ';
  if (is_control(c) || is_unshowable(c)) return kReplacement;
  if (is_default_ignorable(c) && !keeps_ignorable(text, at)) return kReplacement;
  if (marks > kMaxMarksPerBase) return kLeftOut;
  return c;
}

/// Calls `each(shown)` for every character of `text` as the terminal is shown it.
template <class Each>
void show_each(const std::u32string& text, Each each) {
  std::size_t marks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    marks = is_combining_mark(text[i]) ? marks + 1 : 0;
    each(i, shown_as(text, i, marks));
  }
}

bool is_plain_ascii(std::string_view text) {
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

}  // namespace

bool is_printable_text(std::string_view text) {
  if (is_plain_ascii(text)) return true;
  if (!is_valid_utf8(text)) return false;
  const std::u32string scalars = utf8_scalars(text);
  bool same = true;
  show_each(scalars, [&](std::size_t i, char32_t shown) { same = same && shown == scalars[i]; });
  return same;
}

std::string printable_text(std::string_view text) {
  if (is_plain_ascii(text)) return std::string(text);
  const std::u32string scalars = utf8_scalars(text);
  std::string out;
  out.reserve(text.size());
  show_each(scalars, [&out](std::size_t, char32_t shown) {
    if (shown != kLeftOut) append_utf8(out, shown);
  });
  return out;
}

void make_strings_printable(nlohmann::json& document) {
  // An explicit stack: a hostile document may nest far deeper than the call stack allows.
  std::vector<nlohmann::json*> pending{&document};
  while (!pending.empty()) {
    nlohmann::json& value = *pending.back();
    pending.pop_back();
    if (value.is_string()) {
      auto& text = value.get_ref<std::string&>();
      if (!is_printable_text(text)) text = printable_text(text);
    } else if (value.is_structured()) {
      for (auto& member : value) pending.push_back(&member);
    }
  }
}

}  // namespace velmora
