#include <string>

#include "cli/handlers.hpp"
#include "cli/launch/agent_search.hpp"
#include "cli/launch/codex_arguments.hpp"
#include "cli/launch/model_base_url.hpp"
#include "cli/launch/route_token_variable.hpp"
#include "cli/launch/token_helper.hpp"
#include "control_plane/service/route_session.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {

Result<ExitStatus> run_codex(Context& ctx, Args args) {
  auto indicator = ProgressIndicator::start(ctx.console, "Preparing Codex");
  auto session = open_signed_in_session(ctx);
  auto ensured = session ? ensure_route_session(ctx, *session) : fail(session.error());
  indicator.stop();
  if (!ensured) return fail(ensured.error());
  const Config& config = session->config;
  if (auto checked = check_model_base_url(config.openaiBaseUrl); !checked) {
    return fail(checked.error());
  }

  auto codex = find_real_codex(ctx.env);
  if (!codex) return fail(codex.error());
  auto helper = token_helper_path();
  if (!helper) return fail(helper.error());
  auto request =
      agent_launch(std::move(*codex), codex_arguments(args, config.openaiBaseUrl, *helper));
  request.set_env.emplace_back(kRouteTokenVariable, config.routeToken);
  return ctx.processes.replace(request, ctx.env);
}

}  // namespace velmora
