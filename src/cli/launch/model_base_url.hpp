#pragma once

// The check of a route session's model base URL before an agent is given it.

#include <string_view>

#include "platform/base/command_error.hpp"

namespace velmora {

/// Checks the model base URL of a route session before an agent is given it with the route
/// token: it must be https, or http on a loopback host, like every URL the program itself
/// talks to. Refuses with one line naming the URL's origin ("refused the model base URL
/// http://models.example: it must use HTTPS except on loopback").
Result<void> check_model_base_url(std::string_view url);

/// The same check for another address an agent is given (`what` names it in the refusal, as
/// "the MCP server URL").
Result<void> check_agent_url(std::string_view what, std::string_view url);

}  // namespace velmora
