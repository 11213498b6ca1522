#include <chrono>
#include <string>

#include "cli/handlers.hpp"
#include "cli/launch/agent_search.hpp"
#include "cli/launch/model_base_url.hpp"
#include "cli/launch/opencode_plugin.hpp"
#include "cli/launch/token_helper.hpp"
#include "control_plane/records/opencode_catalog.hpp"
#include "control_plane/service/catalogs.hpp"
#include "platform/files/files.hpp"
#include "platform/files/temporary_files.hpp"
#include "platform/text/json.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {
namespace {

/// The marker of the private folders that hold the plugin for one session.
constexpr std::string_view kPluginFolderMarker = "velmora-opencode";
/// Folders of sessions whose `vl` was killed outright are removed after this long.
constexpr std::chrono::hours kStalePluginFolderAge{24};

/// The session's plugin, written into `folder` (private to this user). Returns its path.
Result<std::string> write_plugin(const TemporaryDirectory& folder, const RoutedProviders& routed) {
  auto helper_path = token_helper_path();
  if (!helper_path) return fail(helper_path.error());
  auto helper = encode_json(nlohmann::json(*helper_path), "encode OpenCode plugin");
  if (!helper) return fail(helper.error());
  auto ids = encode_json(routed.ids, "encode OpenCode plugin");
  if (!ids) return fail(ids.error());
  auto base_urls = encode_json(routed.base_urls, "encode OpenCode plugin");
  if (!base_urls) return fail(base_urls.error());

  auto created = create_temporary_file(folder.path(), kOpenCodePluginPrefix, ".js");
  if (!created) return fail(created.error());
  auto& [file, fd] = *created;
  const std::string module = opencode_plugin_module(*helper, *ids, *base_urls);
  if (auto written = write_all_to(fd.get(), module, file.path()); !written) {
    return fail(written.error());
  }
  if (const int error = fd.close(); error != 0) {
    return fail(CommandError::io("failed to write " + file.path(), error));
  }
  // The folder goes with everything in it when the session ends.
  std::string path = file.path();
  file.release();
  return path;
}

}  // namespace

Result<ExitStatus> run_opencode(Context& ctx, Args args) {
  auto opencode = find_agent(ctx.env, "opencode");
  if (!opencode) return fail(std::string(kOpenCodeMissing));

  auto indicator = ProgressIndicator::start(ctx.console, "Preparing OpenCode");
  auto session = open_signed_in_session(ctx);
  auto fetched = session ? fetch_opencode_catalog(ctx, *session) : fail(session.error());
  indicator.stop();
  if (!fetched) return fail(fetched.error());
  if (auto checked = check_model_base_url(fetched->config.openaiBaseUrl); !checked) {
    return fail(checked.error());
  }
  // The plugin that renews the route token lives in a private folder for as long as OpenCode
  // runs, so OpenCode runs as a child and the folder is removed after it ends.
  remove_stale_marked_directories(ctx.env, kPluginFolderMarker, kStalePluginFolderAge);
  auto folder = TemporaryDirectory::create(ctx.env, kPluginFolderMarker);
  if (!folder) return fail(folder.error());
  auto plugin =
      write_plugin(*folder, routed_providers(fetched->document, fetched->config.openaiBaseUrl));
  if (!plugin) return fail(plugin.error());
  add_opencode_plugin(fetched->document, file_url(*plugin));
  auto catalog = opencode_catalog_from(fetched->document);
  if (!catalog) return fail(catalog.error());
  auto opencode_args = opencode_arguments(args, catalog->offered_models);
  if (!opencode_args) return fail(opencode_args.error());

  auto request = agent_launch(std::move(*opencode), std::move(*opencode_args));
  request.set_env.emplace_back("OPENCODE_CONFIG_CONTENT", std::move(catalog->configuration_text));
  return ctx.processes.run(request, ctx.env);
}

}  // namespace velmora
