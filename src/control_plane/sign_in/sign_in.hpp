#pragma once

// Signing the machine in through the sign-in provider, in the browser or in the terminal.

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "context/context.hpp"
#include "context/flow_observer.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// Signs this machine in by confirmation in the browser: hands the confirmation URL to
/// `observer`, and polls every 2 seconds for at most 900 seconds. Returns the record it saved.
Result<Config> browser_sign_in(Context& ctx, FlowObserver& observer,
                               const std::optional<std::string>& explicit_server);

/// Signs this machine in with a one-time code, or a magic link that carries one in `code`.
/// Returns the record it saved.
Result<Config> code_sign_in(Context& ctx, FlowObserver& observer, std::string_view code_or_link,
                            const std::optional<std::string>& explicit_server);

/// The code of a pasted text: the first `code` query parameter of an absolute URL, else the text.
Result<std::string> sign_in_code_of(std::string_view trimmed_text);

}  // namespace velmora
