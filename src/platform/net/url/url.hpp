#pragma once

// Parsing and serialising absolute URLs (WHATWG).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

/// Why an absolute URL could not be parsed; `describe` gives the fixed description.
enum class UrlError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  Overflow,
};

/// "empty host", "invalid international domain name", "invalid port number", "invalid IPv4
/// address", "invalid IPv6 address", "invalid domain character", "relative URL without a base",
/// "relative URL with a cannot-be-a-base base", "URLs more than 4 GB are not supported".
std::string_view describe(UrlError error);

/// What kind of host a URL has.
enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

/// An absolute URL parsed by the WHATWG URL standard. Components are stored serialised, as the
/// standard's getters return them without their delimiters.
struct Url {
  std::string scheme;    ///< lower case, without ':'
  std::string username;  ///< percent-encoded
  std::string password;  ///< percent-encoded
  HostKind host_kind = HostKind::None;
  std::string host;        ///< serialised host: domain in ASCII, IPv4 dotted, IPv6 in brackets
  std::uint32_t ipv4 = 0;  ///< the address when host_kind is Ipv4
  std::optional<std::uint16_t> port;    ///< none for the scheme's default port
  std::string path;                     ///< serialised path ("/a/b", or an opaque path)
  std::optional<std::string> query;     ///< without '?'
  std::optional<std::string> fragment;  ///< without '#'

  /// The whole URL serialised (the standard's href).
  std::string href() const;
  /// True when the host is the IPv6 address ::1.
  bool host_is_ipv6_loopback() const;
  /// True for "localhost", any IPv4 address in 127.0.0.0/8 and the IPv6 address ::1.
  bool host_is_loopback() const;
};

/// Parses `input` as an absolute URL (no base).
std::expected<Url, UrlError> parse_url(std::string_view input);

/// The name-value pairs of an application/x-www-form-urlencoded text ('+' is a space, percent
/// escapes decoded, bad escapes kept as they are).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);

/// `text` encoded as a form value: alphanumerics and "*-._" stay, space becomes '+', every
/// other byte is percent-encoded with upper-case hex digits.
std::string form_encode(std::string_view text);

/// Pairs joined as "name=value&…" with both sides form-encoded.
std::string serialize_form(const std::vector<std::pair<std::string, std::string>>& pairs);

/// `text` percent-encoded as one path segment: unreserved characters stay, everything else
/// (including '/', '?', '#' and '%') is encoded.
std::string encode_path_segment(std::string_view text);

}  // namespace velmora
