#pragma once

// The browser and terminal sign-ins as the user sees them, shared by `vl login` and `vl add`.

#include <optional>
#include <string>
#include <string_view>

#include "context/context.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// The browser sign-in as the user sees it: the waiting lines, "Authorize velmora:" with the
/// confirmation URL (opened in the browser unless `no_browser`), then "Signed in to velmora.".
Result<void> sign_in_with_browser(Context& ctx, bool no_browser,
                                  const std::optional<std::string>& explicit_server);

/// The code sign-in as the user sees it: the waiting lines, then "Signed in to velmora.".
Result<void> sign_in_with_code(Context& ctx, std::string_view code_or_link,
                               const std::optional<std::string>& explicit_server);

}  // namespace velmora
