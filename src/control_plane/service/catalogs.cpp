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
Result<RoutedDocument> fetch_with_route_session(Context& ctx, SignedInSession& session,
                                                UrlOf url_of, std::string_view label) {
  if (auto ensured = ensure_route_session(ctx, session); !ensured) return fail(ensured.error());
  HttpRequest request;
  request.url = url_of(session.config);
  request.headers = route_bearer(session.config.routeToken);
  auto response = send_with_retry(session.client, request, label);
  if (!response) return fail(response.error());
  auto document = read_json_value(*response, label, ctx.settings);
  if (!document) return fail(document.error());
  return RoutedDocument{std::move(*document), session.config};
}

}  // namespace

std::string model_list_url(std::string_view openai_base_url) {
  return fmt::format("{}/models?client_version={}", strip_trailing_slashes(openai_base_url),
                     kModelListClientVersion);
}

Result<RoutedDocument> fetch_opencode_catalog(Context& ctx, SignedInSession& session) {
  return fetch_with_route_session(
      ctx, session,
      [](const Config& config) { return join_url(config.apiUrl, "/api/velmora/opencode/config"); },
      kOpenCodeCatalogLabel);
}

Result<RoutedDocument> fetch_model_list(Context& ctx, SignedInSession& session) {
  return fetch_with_route_session(
      ctx, session, [](const Config& config) { return model_list_url(config.openaiBaseUrl); },
      kModelListLabel);
}

}  // namespace velmora
