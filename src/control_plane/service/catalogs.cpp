#include "control_plane/service/catalogs.hpp"

#include <fmt/format.h>

#include "control_plane/requests/headers.hpp"
#include "control_plane/requests/request.hpp"
#include "control_plane/service/route_session.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

/// GET `url_of(config)` with the route bearer of a validated route session, under `label`.
template <class UrlOf>
Result<RoutedDocument> fetch_with_route_session(Context& ctx, UrlOf url_of,
                                                std::string_view label) {
  auto config = ensure_route_session(ctx);
  if (!config) return fail(config.error());
  auto client = command_http_client(ctx);
  if (!client) return fail(client.error());
  HttpRequest request;
  request.url = url_of(*config);
  request.headers = route_bearer(config->routeToken);
  auto response = send_with_retry(*client, request, label);
  if (!response) return fail(response.error());
  auto document = read_json_value(*response, label, ctx.settings);
  if (!document) return fail(document.error());
  return RoutedDocument{std::move(*document), std::move(*config)};
}

}  // namespace

std::string model_list_url(std::string_view openai_base_url) {
  return fmt::format("{}/models?client_version={}", strip_trailing_slashes(openai_base_url),
                     kModelListClientVersion);
}

Result<RoutedDocument> fetch_opencode_catalog(Context& ctx) {
  return fetch_with_route_session(
      ctx,
      [](const Config& config) { return join_url(config.apiUrl, "/api/velmora/opencode/config"); },
      kOpenCodeCatalogLabel);
}

Result<RoutedDocument> fetch_model_list(Context& ctx) {
  return fetch_with_route_session(
      ctx, [](const Config& config) { return model_list_url(config.openaiBaseUrl); },
      kModelListLabel);
}

}  // namespace velmora
