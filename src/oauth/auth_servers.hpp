#pragma once

// Where the outside authorization servers are (OpenAI, the OpenCode console).

#include <string>

#include "platform/base/command_error.hpp"

namespace velmora {

class Environment;
struct Settings;

/// The OpenAI authorization server's base URL: `VELMORA_OPENAI_AUTH_URL` when set, else the
/// setting. An override must be https, or http on a loopback host; anything else fails with a
/// message naming the variable. Trailing slashes are dropped.
Result<std::string> openai_auth_base(const Environment& env, const Settings& settings);

/// The OpenCode console's base URL: `VELMORA_OPENCODE_URL` when set, else the setting, under the
/// same rule.
Result<std::string> opencode_console_base(const Environment& env, const Settings& settings);

}  // namespace velmora
