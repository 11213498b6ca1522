#pragma once

#include <string>
#include <string_view>

#include "platform/settings.hpp"

namespace velmora {

/// Words of `text` that begin with a token prefix replaced by "[redacted]", and so are tokens
/// glued to punctuation inside a word (`token=vlr_…` reads `token=[redacted]`); words joined by
/// single spaces. Every text a server supplies for a message passes through this.
std::string redact_tokens(std::string_view text, const Settings& settings);

}  // namespace velmora
