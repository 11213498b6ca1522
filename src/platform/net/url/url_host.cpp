#include "platform/net/url/url_host.hpp"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/net/url/url_encoding.hpp"
#include "platform/net/url/url_idna.hpp"
#include "platform/text/text.hpp"

namespace velmora::url_detail {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// '%' is refused because the name has already been decoded: one that is left over, as in "a%zz",
// was not a valid escape.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// Returns at least one part, so callers may use back(): "" gives one empty part, and "a." gives
// "a" and "". The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One number of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix). Values
// beyond 32 bits saturate, which is enough to reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // A lone "0" is too short for either prefix and stays decimal. "0x" with nothing after it yields
  // 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    const int digit = hex_value(c);
    // hex_value accepts all hex digits, so the radix test is what rejects '8' in octal or 'a' in
    // decimal.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // The clamped value stays above 32 bits whatever digits follow, so long input cannot wrap
    // round to a small number.
    if (value > 0xffffffffULL) value = 0x100000000ULL;
  }
  return value;
}

// Decides whether the host must be an IPv4 address; one trailing dot is ignored. Once this is true
// there is no way back to a domain, so "example.1" fails as an invalid address.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Covers labels such as "09", which are all digits but not valid octal, so that they are
  // rejected as addresses and not kept as names.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four numbers, the last of which fills all the remaining bytes. "127.1" is 127 and
// 1, giving 1 + (127 << 24) = 0x7f000001, or 127.0.0.1.
std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError::InvalidIpv4Address);
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected(UrlError::InvalidIpv4Address);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError::InvalidIpv4Address);
  }
  // The last number has 5 - n bytes to fill: with four parts it must be below 256, with two below
  // 1 << 24, with one below 1 << 32.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(UrlError::InvalidIpv4Address);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  // Shifts bind tighter than '&', so each byte is moved down before it is masked.
  return fmt::format("{}.{}.{}.{}", address >> 24, address >> 16 & 0xff, address >> 8 & 0xff,
                     address & 0xff);
}

// The dotted IPv4 tail of an IPv6 address, written into two pieces from `piece`.
bool parse_embedded_ipv4(std::string_view input, std::size_t& pointer, Ipv6Address& address,
                         std::size_t& piece) {
  int numbers_seen = 0;
  while (pointer < input.size()) {
    if (numbers_seen > 0) {
      // Each number after the first needs a dot before it, and a fifth one is refused.
      if (input[pointer] != '.' || numbers_seen >= 4) return false;
      ++pointer;
    }
    if (pointer >= input.size() || !is_digit(input[pointer])) return false;
    std::optional<unsigned> value;
    while (pointer < input.size() && is_digit(input[pointer])) {
      const auto digit = static_cast<unsigned>(input[pointer] - '0');
      if (!value) {
        value = digit;
      } else if (*value == 0) {
        // A digit after a leading zero is an error here, so "01" is refused and not read as octal.
        return false;
      } else {
        *value = *value * 10 + digit;
      }
      if (*value > 255) return false;
      ++pointer;
    }
    address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *value);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece;
  }
  return numbers_seen == 4;
}

// Fills the pieces from the left and notes where "::" stood, then moves what came after it to the
// right end. Without "::" exactly eight pieces are required.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  // Gives '\0' past the end, which is neither ':' nor '.', so lookahead needs no bounds test of
  // its own.
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // "::" takes up at least one zero piece, and `compress` is the index of the first piece after
    // it.
    compress = ++piece;
  }
  while (pointer < input.size()) {
    if (piece == 8) return std::nullopt;
    if (input[pointer] == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is neither ':' nor '.' and is rejected below.
    while (length < 4 && pointer < input.size() && hex_value(input[pointer]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[pointer]));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // The dotted tail needs two free pieces, so it may start at piece 6 at the latest.
      if (length == 0 || piece > 6) return std::nullopt;
      // The digits were read as hex, so the pointer goes back for them to be read as decimal.
      pointer -= length;
      if (!parse_embedded_ipv4(input, pointer, address, piece)) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single ':' at the end, as in "1:", has no piece after it.
      if (pointer >= input.size()) return std::nullopt;
    } else if (pointer < input.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // For "1::2:3", `compress` is 2 and `piece` is 4, so two swaps move 3 to index 7 and 2 to index
  // 6, leaving zeros between.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a single zero piece as "0", and the strict comparison below lets the first
  // of two equal runs win.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // After an earlier piece one ':' has already been written, so only the second is added.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Keeps letter case and existing escapes, unlike the domain path, and encodes control and
// non-ASCII bytes.
std::expected<ParsedHost, UrlError> parse_opaque_host(std::string_view input) {
  std::string serialized;
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_forbidden_host_byte(byte)) return std::unexpected(UrlError::InvalidDomainCharacter);
    append_encoded(serialized, byte, EncodeSet::C0Control);
  }
  return ParsedHost{HostKind::Opaque, std::move(serialized), 0};
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  // An ASCII name is only lower-cased, "xn--" labels included: browsers do not validate the
  // Punycode of a name that is already ASCII, and neither does this parser.
  if (is_ascii(domain)) return ascii_lower(domain);
  // Percent-decoding can produce any bytes, so the encoding is checked before the IDNA conversion.
  if (!is_valid_utf8(domain)) return std::unexpected(UrlError::IdnaError);
  auto ascii = idna_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::unexpected(UrlError::IdnaError);
  return std::move(*ascii);
}

}  // namespace

// `is_opaque` is true for non-special schemes. Brackets are tested first, so IPv6 works for every
// scheme; the numeric address is filled in only for IPv4 and is otherwise 0.
std::expected<ParsedHost, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return std::unexpected(UrlError::InvalidIpv6Address);
    }
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(UrlError::InvalidIpv6Address);
    return ParsedHost{HostKind::Ipv6, serialize_ipv6(*address), 0};
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return std::unexpected(UrlError::EmptyHost);
  // Decoding comes before the checks, so "%2F" is caught as a forbidden '/', and "%31%32%37.1" is
  // recognised as 127.0.0.1.
  const std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  for (const char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return std::unexpected(UrlError::InvalidDomainCharacter);
    }
  }
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    return ParsedHost{HostKind::Ipv4, serialize_ipv4(*address), *address};
  }
  return ParsedHost{HostKind::Domain, std::move(*ascii), 0};
}

}  // namespace velmora::url_detail
