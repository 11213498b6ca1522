#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/command_error.hpp"
#include "platform/context.hpp"

namespace velmora {

/// Signs this machine in by confirmation in the browser: prints the confirmation URL, opens it
/// unless `no_browser`, and polls every 2 seconds for at most 900 seconds.
Result<void> browser_sign_in(Context& ctx, bool no_browser,
                             const std::optional<std::string>& explicit_server);

/// Signs this machine in with a one-time code, or a magic link that carries one in `code`.
Result<void> code_sign_in(Context& ctx, std::string_view code_or_link,
                          const std::optional<std::string>& explicit_server);

/// The code of a pasted text: the first `code` query parameter of an absolute URL, else the text.
Result<std::string> sign_in_code_of(std::string_view trimmed_text);

}  // namespace velmora
