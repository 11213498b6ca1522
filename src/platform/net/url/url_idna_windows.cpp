#include "platform/base/windows_api.hpp"
#include "platform/net/url/url_idna.hpp"
#include "platform/text/text.hpp"

namespace velmora::url_detail {
namespace {

constexpr int kMaxDomain = 512;

/// The system's ASCII form of `input`; nothing when it refuses.
std::optional<std::wstring> to_ascii(std::wstring_view input) {
  wchar_t output[kMaxDomain];
  const int length = ::IdnToAscii(IDN_ALLOW_UNASSIGNED, input.data(),
                                  static_cast<int>(input.size()), output, kMaxDomain);
  if (length <= 0) return std::nullopt;
  return std::wstring(output, static_cast<std::size_t>(length));
}

/// True when the ASCII label `label` is a well-formed IDNA label: one that does not start with
/// "xn--", or a Punycode label that decodes and encodes back to itself. The system's
/// conversion passes "xn--" labels through unchecked.
bool valid_ascii_label(std::wstring_view label) {
  if (label.size() < 4 || ::CompareStringOrdinal(label.data(), 4, L"xn--", 4, TRUE) != CSTR_EQUAL) {
    return true;
  }
  wchar_t decoded[kMaxDomain];
  const int length = ::IdnToUnicode(IDN_ALLOW_UNASSIGNED, label.data(),
                                    static_cast<int>(label.size()), decoded, kMaxDomain);
  if (length <= 0) return false;
  const auto again = to_ascii(std::wstring_view(decoded, static_cast<std::size_t>(length)));
  return again && again->size() == label.size() &&
         ::CompareStringOrdinal(again->data(), static_cast<int>(again->size()), label.data(),
                                static_cast<int>(label.size()), TRUE) == CSTR_EQUAL;
}

/// True when a zero-width joiner (U+200D) in `domain` follows anything but a virama: the rule
/// for joiners of international names, which the system's conversion does not apply (it drops
/// the joiner), while libidn2 on Linux does. The non-joiner (U+200C) is left to the system.
bool has_misplaced_joiner(std::wstring_view domain) {
  char32_t previous = 0;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    char32_t c = domain[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < domain.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(domain[i + 1]) - 0xDC00);
      ++i;
    }
    if (c == 0x200D && !is_virama(previous)) return true;
    previous = c;
  }
  return false;
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  if (domain.empty() || domain.find('\0') != std::string_view::npos) return std::nullopt;
  // The system's IDNA conversion (IDNA2003 with unassigned code points allowed and no STD3
  // rules, the nearest to what URLs use).
  const std::wstring wide_domain = windows::wide(domain);
  if (has_misplaced_joiner(wide_domain)) return std::nullopt;
  const auto ascii = to_ascii(wide_domain);
  if (!ascii) return std::nullopt;
  for (std::size_t start = 0; start <= ascii->size();) {
    const std::size_t dot = std::min(ascii->find(L'.', start), ascii->size());
    if (!valid_ascii_label(std::wstring_view(*ascii).substr(start, dot - start))) {
      return std::nullopt;
    }
    start = dot + 1;
  }
  std::string out = windows::narrow(*ascii);
  // The system keeps upper-case ASCII letters; domain names compare lower case.
  return ascii_lower(out);
}

}  // namespace velmora::url_detail
