#include <string>

#include "cli/handlers.hpp"
#include "cli/launch/agent_search.hpp"
#include "cli/launch/model_base_url.hpp"
#include "cli/launch/pi_extension.hpp"
#include "cli/launch/route_token_variable.hpp"
#include "cli/launch/token_helper.hpp"
#include "control_plane/records/pi_models.hpp"
#include "control_plane/service/catalogs.hpp"
#include "platform/files/files.hpp"
#include "platform/files/temporary_files.hpp"
#include "platform/text/json.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {
namespace {

/// The extension module for `models` with the stored route session's base URL, written to a
/// new temporary file that is removed when the returned owner goes away.
Result<TemporaryFile> write_extension(Context& ctx, const std::vector<PiModel>& models,
                                      const Config& config) {
  auto base_url = encode_json(nlohmann::json(config.openaiBaseUrl), "encode Pi provider URL");
  if (!base_url) return fail(base_url.error());
  auto catalog = encode_json(pi_model_catalog(models), "encode Pi model catalog");
  if (!catalog) return fail(catalog.error());
  auto helper_path = token_helper_path();
  if (!helper_path) return fail(helper_path.error());
  auto helper = encode_json(nlohmann::json(*helper_path), "encode Pi token helper path");
  if (!helper) return fail(helper.error());
  const std::string module = pi_extension_module(
      pi_placeholder_token(ctx.settings.openai_auth_claim), *helper, *base_url, *catalog);

  auto created = create_temporary_file(temporary_directory(ctx.env), "velmora-pi-", ".ts");
  if (!created) return fail(created.error());
  auto& [file, fd] = *created;
  if (auto written = write_all_to(fd.get(), module, file.path()); !written) {
    return fail(written.error());
  }
  if (const int error = fd.close(); error != 0) {
    return fail(CommandError::io("failed to write " + file.path(), error));
  }
  return std::move(file);
}

}  // namespace

Result<ExitStatus> run_pi(Context& ctx, Args args) {
  if (names_provider(args)) return fail(std::string(kPiProviderFixed));
  auto pi = find_agent(ctx.env, "pi");
  if (!pi) return fail(std::string(kPiMissing));

  auto indicator = ProgressIndicator::start(ctx.console, "Preparing Pi");
  auto session = open_signed_in_session(ctx);
  auto fetched = session ? fetch_model_list(ctx, *session) : fail(session.error());
  if (!fetched) return fail(fetched.error());
  if (auto checked = check_model_base_url(fetched->config.openaiBaseUrl); !checked) {
    return fail(checked.error());
  }
  auto models = pi_models_from(fetched->document);
  if (!models) return fail(models.error());
  const Config& config = fetched->config;
  auto extension = write_extension(ctx, *models, config);
  if (!extension) return fail(extension.error());

  auto request =
      agent_launch(std::move(*pi), pi_arguments(extension->path(), models->front().id, args));
  request.set_env.emplace_back(kRouteTokenVariable, config.routeToken);
  indicator.stop();
  return ctx.processes.run(request, ctx.env);
}

}  // namespace velmora
