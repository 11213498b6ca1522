#include <string>

#include "cli/handlers.hpp"
#include "cli/launch/agent_search.hpp"
#include "cli/launch/model_base_url.hpp"
#include "cli/launch/opencode_document.hpp"
#include "control_plane/records/opencode_catalog.hpp"
#include "control_plane/service/catalogs.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {

Result<ExitStatus> run_opencode(Context& ctx, Args args) {
  auto opencode = find_agent(ctx.env, "opencode");
  if (!opencode) return fail(std::string(kOpenCodeMissing));

  auto indicator = ProgressIndicator::start(ctx.console, "Preparing OpenCode");
  auto fetched = fetch_opencode_catalog(ctx);
  indicator.stop();
  if (!fetched) return fail(fetched.error());
  if (auto checked = check_model_base_url(fetched->config.openaiBaseUrl); !checked) {
    return fail(checked.error());
  }
  // Data only: nothing from the service makes OpenCode run a program or load code here.
  auto document = opencode_document_as_data(std::move(fetched->document));
  if (!document) return fail(document.error());
  auto catalog = opencode_catalog_from(*document);
  if (!catalog) return fail(catalog.error());

  auto opencode_args = opencode_arguments(args, catalog->offered_models);
  if (!opencode_args) return fail(opencode_args.error());
  auto request = agent_launch(std::move(*opencode), std::move(*opencode_args));
  request.set_env.emplace_back("OPENCODE_CONFIG_CONTENT", std::move(catalog->configuration_text));
  return ctx.processes.replace(request, ctx.env);
}

}  // namespace velmora
