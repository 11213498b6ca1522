#include "platform/url_idna.hpp"
#include "platform/windows_api.hpp"

namespace velmora::url_detail {

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  if (domain.empty() || domain.find('\0') != std::string_view::npos) return std::nullopt;
  // The system's IDNA conversion (IDNA2003 with unassigned code points allowed and no STD3
  // rules, the nearest to what URLs use).
  const std::wstring input = windows::wide(domain);
  wchar_t output[512];
  const int length = ::IdnToAscii(IDN_ALLOW_UNASSIGNED, input.c_str(),
                                  static_cast<int>(input.size()), output, 512);
  if (length <= 0) return std::nullopt;
  std::string ascii = windows::narrow(std::wstring_view(output, static_cast<std::size_t>(length)));
  // The system keeps upper-case ASCII letters; domain names compare lower case.
  for (char& c : ascii) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ascii;
}

}  // namespace velmora::url_detail
