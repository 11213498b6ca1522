#pragma once

#include <string>
#include <string_view>

namespace velmora {

/// The standard reason phrase of an HTTP status ("Not Found" for 404); empty when it has none.
std::string_view reason_phrase(int status);

/// "{status} {reason}", or "{status} <unknown status code>" for a status without a phrase.
std::string status_with_reason(int status);

}  // namespace velmora
