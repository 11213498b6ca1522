#include "cli/sign_in_commands.hpp"

#include "cli/flow_display.hpp"
#include "control_plane/sign_in/sign_in.hpp"

namespace velmora {

Result<void> sign_in_with_browser(Context& ctx, bool no_browser,
                                  const std::optional<std::string>& explicit_server) {
  FlowDisplay display =
      no_browser ? FlowDisplay(ctx.console) : FlowDisplay(ctx.console, ctx.browser);
  auto config = browser_sign_in(ctx, display, explicit_server);
  if (!config) return fail(config.error());
  display.signed_in();
  return {};
}

Result<void> sign_in_with_code(Context& ctx, std::string_view code_or_link,
                               const std::optional<std::string>& explicit_server) {
  FlowDisplay display(ctx.console);
  auto config = code_sign_in(ctx, display, code_or_link, explicit_server);
  if (!config) return fail(config.error());
  display.signed_in();
  return {};
}

}  // namespace velmora
