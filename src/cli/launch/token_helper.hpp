#pragma once

// How a launched agent asks this program for a fresh route token: the program's own path and the
// hidden command word it runs it with.

#include <string>
#include <string_view>

#include "cli/handlers.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// The absolute path of this program, which the agents start (directly, never through a shell)
/// with `kRouteTokenWord`; a `Message` when the system cannot tell it.
Result<std::string> token_helper_path();

}  // namespace velmora
