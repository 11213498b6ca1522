#pragma once

// The message of a service call that got an unsuccessful status.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "context/settings.hpp"

namespace velmora {

/// The message for an unsuccessful status, ending in " [HTTP {status}]" (or the hosted-plan
/// message alone for 402 "pro_required"). `body` is the parsed error body, if it parsed.
std::string status_message(int status, const nlohmann::json* body, std::string_view label,
                           const Settings& settings);

}  // namespace velmora
