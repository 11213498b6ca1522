#include <string>

#include "cli/handlers.hpp"
#include "cli/launch/agent_search.hpp"
#include "cli/launch/codex_arguments.hpp"

namespace velmora {

Result<ExitStatus> run_naked(Context& ctx, Args args) {
  auto codex = find_real_codex(ctx.env);
  if (!codex) return fail(codex.error());
  auto request =
      agent_launch(std::move(*codex), std::vector<std::string>(args.begin(), args.end()));
  request.remove_env.assign(kScrubbedVariables.begin(), kScrubbedVariables.end());
  return ctx.processes.replace(request, ctx.env);
}

}  // namespace velmora
