#pragma once

// Parsing the host of a URL: domains, IPv4 and IPv6 addresses.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/net/url/url.hpp"

namespace velmora::url_detail {

/// A parsed host: its kind, its serialisation and, for IPv4, the address.
struct ParsedHost {
  HostKind kind = HostKind::Empty;
  std::string serialized;
  std::uint32_t ipv4 = 0;
};

/// Parses the host text of a URL (between "//" and the port or path). `is_opaque` is true for
/// the hosts of non-special schemes, which are kept percent-encoded rather than read as domains.
std::expected<ParsedHost, UrlError> parse_host(std::string_view input, bool is_opaque);

}  // namespace velmora::url_detail
