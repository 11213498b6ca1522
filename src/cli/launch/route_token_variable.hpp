#pragma once

// The variable through which an agent gets its route token.

#include <string_view>

namespace velmora {

/// The environment variable that hands the route token to the agents `vl codex` and `vl pi`
/// start: Codex reads it as its provider's key, Pi's module takes it out of its environment.
inline constexpr std::string_view kRouteTokenVariable = "VELMORA_ROUTE_TOKEN";

}  // namespace velmora
