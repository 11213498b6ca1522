/*
 * Loads the OpenCode and Pi model catalogs over HTTP. Both loaders first obtain a route session,
 * whose config supplies the address and the token, then make a bearer GET and hand the JSON to the
 * matching parser. The first failure is returned and no later step runs.
 */
#include <string>

#include "cli/launch/opencode_catalog.hpp"
#include "cli/launch/pi_models.hpp"
#include "cli/launch/route_bearer_get.hpp"
#include "control_plane/route_session.hpp"
#include "platform/text.hpp"

namespace velmora {

Result<OpenCodeCatalog> load_opencode_catalog(Context& ctx) {
  auto config = ensure_route_session(ctx);
  if (!config) return fail(config.error());
  const std::string url =
      std::string(strip_trailing_slashes(config->apiUrl)) + "/api/velmora/opencode/config";
  auto document = get_with_route_bearer(ctx, url, config->routeToken, kOpenCodeCatalogLabel);
  if (!document) return fail(document.error());
  return opencode_catalog_from(*document);
}

Result<std::vector<PiModel>> load_pi_models(Context& ctx) {
  auto config = ensure_route_session(ctx);
  if (!config) return fail(config.error());
  auto document = get_with_route_bearer(ctx, pi_models_url(config->openaiBaseUrl),
                                        config->routeToken, kPiModelsLabel);
  if (!document) return fail(document.error());
  return pi_models_from(*document);
}

}  // namespace velmora
