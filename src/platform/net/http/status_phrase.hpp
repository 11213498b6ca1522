#pragma once

// The reason phrases of HTTP status codes.

#include <string>
#include <string_view>

namespace velmora {

/// "{status} {reason}", or "{status} <unknown status code>" for a status without a phrase.
std::string status_with_reason(int status);

}  // namespace velmora
