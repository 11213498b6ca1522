#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::url_detail {

/// The ASCII form of a UTF-8 domain name under the UTS #46 processing that URLs use
/// (non-transitional, no STD3 rules, no DNS length check, hyphens unchecked). Nothing when the
/// name is not a valid international domain name or when libidn2 cannot be loaded; the library
/// is opened on the first call only.
std::optional<std::string> idna_to_ascii(std::string_view domain);

}  // namespace velmora::url_detail
