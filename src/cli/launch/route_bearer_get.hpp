#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/command_error.hpp"

namespace velmora {

struct Context;

/// GET `url` with the route bearer ("authorization: Bearer {route_token}"), with the usual
/// time-out and one retry after a transient failure; returns the body as JSON or the failure
/// under `label`.
Result<nlohmann::json> get_with_route_bearer(Context& ctx, const std::string& url,
                                             std::string_view route_token, std::string_view label);

}  // namespace velmora
