#include "control_plane/service/route_session.hpp"

#include "config/config_store.hpp"
#include "control_plane/provider/provider_session.hpp"
#include "control_plane/records/service_records.hpp"
#include "control_plane/requests/headers.hpp"
#include "control_plane/requests/public_config.hpp"
#include "control_plane/requests/request.hpp"
#include "platform/process/signals/stop_signal_hold.hpp"

namespace velmora {
namespace {

constexpr std::string_view kValidateLabel = "validate velmora route session";

}  // namespace

Result<RouteSession> request_route_session(const HttpClient& client, const Settings& settings,
                                           std::string_view session_url, const Config& config,
                                           std::string_view label) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(session_url);
  request.headers = session_headers(config);
  return request_result<RouteSession>(client, request, label, settings, decode_route_session);
}

void store_route_session(Config& config, RouteSession session,
                         std::optional<std::string_view> fallback_base_url) {
  config.routeToken = std::move(session.token);
  config.routeTokenExpiresAt = std::move(session.expiresAt);
  if (session.openaiBaseUrl.empty() && fallback_base_url) {
    config.openaiBaseUrl = std::string(*fallback_base_url);
  } else {
    config.openaiBaseUrl = std::move(session.openaiBaseUrl);
  }
}

Result<Config> issue_route_session(Context& ctx, const HttpClient& client,
                                   std::string_view session_url, const Config& base, Config config,
                                   std::string_view label,
                                   std::optional<std::string_view> fallback_base_url) {
  // The new route session replaces the old one at the service: it is kept whatever ends the
  // command meanwhile, and the save is made ready before the request is sent.
  const StopSignalHold hold;
  auto prepared = prepare_save(ctx.env, config);
  if (!prepared) return fail(prepared.error());
  auto session = request_route_session(client, ctx.settings, session_url, config, label);
  if (!session) return fail(session.error());
  store_route_session(config, std::move(*session), fallback_base_url);
  return save_changed_fields(ctx.env, base, config, *prepared);
}

Result<HttpResponse> validate_route_session(const HttpClient& client, const Config& config) {
  HttpRequest request;
  request.url = join_url(config.apiUrl, "/api/velmora/session");
  request.headers = route_bearer(config.routeToken);
  return send_with_retry(client, request, kValidateLabel);
}

bool route_token_accepted(int status) {
  return is_success(status) || status == 404 || status == 405;
}

Result<Config> renew_route_session(Context& ctx, const HttpClient& client) {
  // One lock, one read under it and one save for the whole renewal: the provider refresh, the
  // public configuration and the new route session.
  return refresh_and_save(ctx, kConfigLockWait, [&](Config& config) -> Result<void> {
    auto public_config = load_public_config(client, config.apiUrl, ctx.settings);
    if (!public_config) return fail(public_config.error());
    auto session = request_route_session(client, ctx.settings, public_config->velmora.session_url,
                                         config, "renew velmora route session");
    if (!session) return fail(session.error());
    store_route_session(config, std::move(*session), std::nullopt);
    return {};
  });
}

Result<SettledRouteSession> settle_route_session(Context& ctx, const HttpClient& client,
                                                 const HttpResponse& validation, Config config,
                                                 bool refused_elsewhere) {
  if (validation.status == 401 || refused_elsewhere) {
    auto renewed = renew_route_session(ctx, client);
    if (!renewed) return fail(renewed.error());
    return SettledRouteSession{std::move(*renewed), true};
  }
  if (!route_token_accepted(validation.status)) {
    return fail(status_failure(validation, kValidateLabel, ctx.settings));
  }
  return SettledRouteSession{std::move(config), false};
}

Result<Config> ensure_route_session(Context& ctx) {
  auto config = load_signed_in_config(ctx.env);
  if (!config) return config;
  auto client = command_http_client(ctx);
  if (!client) return fail(client.error());
  auto validation = validate_route_session(*client, *config);
  if (!validation) return fail(validation.error());
  auto settled = settle_route_session(ctx, *client, *validation, std::move(*config), false);
  if (!settled) return fail(settled.error());
  return std::move(settled->config);
}

}  // namespace velmora
