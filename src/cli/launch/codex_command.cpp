#include <string>

#include "cli/handlers.hpp"
#include "cli/launch/agent_search.hpp"
#include "cli/launch/codex_arguments.hpp"
#include "cli/launch/model_base_url.hpp"
#include "cli/launch/route_token_variable.hpp"
#include "control_plane/service/route_session.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {

Result<ExitStatus> run_codex(Context& ctx, Args args) {
  auto indicator = ProgressIndicator::start(ctx.console, "Preparing Codex");
  auto config = ensure_route_session(ctx);
  indicator.stop();
  if (!config) return fail(config.error());
  if (auto checked = check_model_base_url(config->openaiBaseUrl); !checked) {
    return fail(checked.error());
  }

  auto codex = find_real_codex(ctx.env);
  if (!codex) return fail(codex.error());
  auto request = agent_launch(std::move(*codex), codex_arguments(args, config->openaiBaseUrl));
  request.set_env.emplace_back(kRouteTokenVariable, config->routeToken);
  return ctx.processes.replace(request, ctx.env);
}

}  // namespace velmora
