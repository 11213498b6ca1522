#include "cli/handlers.hpp"
#include "control_plane/service/accounts.hpp"
#include "platform/text/printable_text.hpp"
#include "status/usage_report.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {

Result<ExitStatus> run_usage(Context& ctx, Args args) {
  if (!args.empty()) return fail("usage: vl accounts");
  auto indicator = ProgressIndicator::start(ctx.console, "Loading account usage");
  auto session = open_signed_in_session(ctx);
  auto listing = session ? load_account_list(ctx, *session) : fail(session.error());
  indicator.stop();
  if (!listing) return fail(listing.error());
  const Config& config = session->config;
  const bool colour = usage_report_colour(ctx.env, ctx.console.stdout_shows_colour());
  const auto width = usage_report_width(ctx.env, ctx.console);
  // Every text the service sent is made printable before any width is measured.
  make_strings_printable(*listing);
  ctx.console.out(render_usage_report(*listing, printable_text(config.teamName),
                                      printable_text(config.teamId), colour, width));
  return 0;
}

}  // namespace velmora
