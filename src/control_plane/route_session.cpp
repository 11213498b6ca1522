#include "control_plane/route_session.hpp"

#include "config/config_store.hpp"
#include "control_plane/headers.hpp"
#include "control_plane/public_config.hpp"
#include "control_plane/request.hpp"
#include "control_plane/service_records.hpp"
#include "control_plane/sign_in/provider_session.hpp"

namespace velmora {
namespace {

constexpr std::string_view kValidateLabel = "validate velmora route session";

}  // namespace

Result<Config> issue_route_session(Context& ctx, const HttpClient& client,
                                   std::string_view session_url, const std::optional<Config>& base,
                                   Config config, std::string_view label,
                                   std::optional<std::string_view> fallback_base_url) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(session_url);
  request.headers = session_headers(config);
  auto session =
      request_result<RouteSession>(client, request, label, ctx.settings, decode_route_session);
  // Nothing has been saved at this point, so a refused request leaves the stored record alone.
  if (!session) return fail(session.error());
  config.routeToken = std::move(session->token);
  config.routeTokenExpiresAt = std::move(session->expiresAt);
  // Only an empty text leads to the fallback. An answer without the key never gets this far, since
  // decode_route_session refuses it.
  if (session->openaiBaseUrl.empty() && fallback_base_url) {
    config.openaiBaseUrl = std::string(*fallback_base_url);
  } else {
    config.openaiBaseUrl = std::move(session->openaiBaseUrl);
  }
  if (!base) {
    if (auto saved = save_config(ctx.env, config); !saved) return fail(saved.error());
    return config;
  }
  return save_changed_fields(ctx.env, *base, config);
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
  auto config = load_and_refresh(ctx);
  if (!config) return config;
  auto public_config = load_public_config(client, config->apiUrl, ctx.settings);
  if (!public_config) return fail(public_config.error());
  // The copy must be taken before the record is moved and given its new token, because the save
  // compares the two. It is taken after the refresh, so the refreshed provider tokens are equal in
  // both and do not count as changes.
  const Config base = *config;
  return issue_route_session(ctx, client, public_config->velmora.session_url, base,
                             std::move(*config), "renew velmora route session", std::nullopt);
}

Result<Config> ensure_route_session(Context& ctx) {
  auto config = load_signed_in_config(ctx.env);
  if (!config) return config;
  auto client = command_http_client(ctx);
  if (!client) return fail(client.error());
  auto validation = validate_route_session(*client, *config);
  if (!validation) return fail(validation.error());
  if (route_token_accepted(validation->status)) return config;
  if (validation->status == 401) return renew_route_session(ctx, *client);
  return fail(status_failure(*validation, kValidateLabel, ctx.settings));
}

}  // namespace velmora
