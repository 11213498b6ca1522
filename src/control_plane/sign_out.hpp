#pragma once

#include "platform/command_error.hpp"
#include "platform/context.hpp"

namespace velmora {

/// Signs this machine out: empties the tokens, team and route session locally and saves, then
/// asks the service and its provider to revoke them as a best effort (a failure there is only a
/// warning). Prints "Already logged out." or "Logged out." itself.
Result<void> sign_out(Context& ctx);

}  // namespace velmora
