#include "platform/text/printable_text.hpp"

#include <vector>

#include "platform/text/text.hpp"

namespace velmora {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_spacing_control(unsigned char byte) {
  return byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

/// True for the two-byte encodings of U+0080 to U+009F, the C1 controls.
bool is_c1_control(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || is_c1_control(text, i)) return true;
  }
  return false;
}

}  // namespace

bool is_printable_text(std::string_view text) { return is_valid_utf8(text) && !has_control(text); }

std::string printable_text(std::string_view text) {
  if (is_printable_text(text)) return std::string(text);
  const std::string valid = to_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    if (is_spacing_control(byte)) {
      out += ' ';
    } else if (byte < 0x20 || byte == 0x7F) {
      out += kReplacement;
    } else if (is_c1_control(valid, i)) {
      // U+0085 (next line) is spacing; the rest of C1 is not.
      out +=
          static_cast<unsigned char>(valid[i + 1]) == 0x85 ? std::string_view(" ") : kReplacement;
      ++i;
    } else {
      out += valid[i];
    }
  }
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
