#include "cli/handlers.hpp"

namespace velmora {

Result<ExitStatus> run_upgrade(Context& ctx, Args args) {
  const bool no_browser_flag = args.size() == 1 && args[0] == "--no-browser";
  if (args.size() > 1 || (args.size() == 1 && !no_browser_flag)) {
    return fail("usage: vl upgrade [--no-browser]");
  }
  ctx.console.out("Upgrade orvane Pro or Team:\n  " + ctx.settings.pricing_url + "\n");
  if (!no_browser_flag && !ctx.env.has("VELMORA_NO_BROWSER")) {
    // The URL is already on the screen, so the user can open it by hand when this fails.
    (void)ctx.console.flush_out();
    ctx.browser.open(ctx.settings.pricing_url);
  }
  return 0;
}

}  // namespace velmora
