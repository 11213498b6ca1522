#pragma once

// Which service the program talks to: an explicit URL, VELMORA_API_URL or the hosted one.

#include <optional>
#include <string>

#include "context/settings.hpp"
#include "platform/base/command_error.hpp"
#include "platform/base/environment.hpp"

namespace velmora {

/// The base URL of the service to talk to: `explicit_text` when given, else VELMORA_API_URL
/// (even when empty; ignored when not valid UTF-8), else the hosted service. Every trailing '/'
/// is removed and the rest returned as written. Fails with "invalid VELMORA_API_URL: {}" when
/// the text is not an absolute URL, and when it is neither https nor http on a loopback host.
Result<std::string> resolve_server_url(const Environment& env, const Settings& settings,
                                       const std::optional<std::string>& explicit_text);

}  // namespace velmora
