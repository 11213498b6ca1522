/*
 * Reads and writes form-encoded name-value pairs, and escapes single path segments. Both encoders
 * work byte by byte from a short list of characters that stay.
 */
#include "platform/net/url/url.hpp"
#include "platform/net/url/url_encoding.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

bool is_ascii_alphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// '+' is replaced before the escapes are decoded, so "%2B" still yields a real plus sign. The
// UTF-8 repair comes last because a character may be spread over several escapes.
std::string decode_form_part(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return to_utf8_lossy(url_detail::percent_decode(plus_as_space));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    // With no '&' left, `amp` is npos and substr takes the whole rest.
    const std::string_view sequence = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Skips empty pieces, so "a=1&&b=2" gives two pairs.
    if (sequence.empty()) continue;
    // Only the first '=' splits: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty value.
    const std::size_t eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
    pairs.emplace_back(decode_form_part(name), decode_form_part(value));
  }
  return pairs;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      url_detail::append_percent_byte(out, c);
    }
  }
  return out;
}

std::string serialize_form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least its '=', so `out` is empty only before the first one, even if
    // names and values are empty.
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

// Expects raw text: '%' is encoded too, so "%2F" becomes "%252F". Unlike form_encode it writes a
// space as "%20" and keeps '~'.
std::string encode_path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      url_detail::append_percent_byte(out, c);
    }
  }
  return out;
}

}  // namespace velmora
