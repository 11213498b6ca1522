#pragma once

#include "config/config.hpp"
#include "platform/command_error.hpp"
#include "platform/context.hpp"

namespace velmora {

/// Loads the signed-in configuration, asks the service whether the route token is valid, renews
/// it (and saves) on a 401, and returns the current record. Fails with
/// "not signed in; run `vl login`" when the machine is not signed in.
Result<Config> ensure_route_session(Context& ctx);

}  // namespace velmora
