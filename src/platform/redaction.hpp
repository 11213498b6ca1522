#pragma once

#include <string>
#include <string_view>

#include "platform/settings.hpp"

namespace velmora {

/// Words of `text` that begin with a token prefix replaced by "[redacted]"; words joined by
/// single spaces.
std::string redact_tokens(std::string_view text, const Settings& settings);

}  // namespace velmora
