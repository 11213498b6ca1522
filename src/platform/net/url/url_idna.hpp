#pragma once

// The ASCII form of an internationalised domain name.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::url_detail {

/// The ASCII form of a UTF-8 domain name under the UTS #46 processing that URLs use
/// (non-transitional, no STD3 rules, no DNS length check, hyphens unchecked). Nothing when the
/// name is not a valid international domain name or when the system's IDNA library cannot be
/// used. On Linux that is libidn2, opened on the first call only; on Windows `IdnToAscii`, which
/// follows IDNA2003 and so differs for a few names (it maps "faß.de" to "fass.de").
std::optional<std::string> idna_to_ascii(std::string_view domain);

}  // namespace velmora::url_detail
