#include "control_plane/service/route_session.hpp"

#include "config/config_store.hpp"
#include "control_plane/provider/provider_session.hpp"
#include "control_plane/records/service_records.hpp"
#include "control_plane/requests/headers.hpp"
#include "control_plane/requests/public_config.hpp"
#include "control_plane/requests/request.hpp"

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

Result<void> issue_route_session(CredentialTransaction& transaction, const HttpClient& client,
                                 std::string_view session_url,
                                 const std::function<void(Config&)>& prepare,
                                 std::string_view label,
                                 std::optional<std::string_view> fallback_base_url) {
  // The new route session may end the old one at the service: it is saved before anything else
  // is asked.
  const Settings& settings = transaction.context().settings;
  return transaction.replace([&](Config& config) -> Result<void> {
    if (prepare) prepare(config);
    auto session = request_route_session(client, settings, session_url, config, label);
    if (!session) return fail(session.error());
    store_route_session(config, std::move(*session), fallback_base_url);
    return {};
  });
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
  // Each answer that replaces a credential is saved before the next request: the refreshed
  // provider tokens first, then the new route session.
  auto transaction = begin_with_refreshed_provider(ctx, client);
  if (!transaction) return fail(transaction.error());
  auto public_config = load_public_config(client, transaction->record().apiUrl, ctx.settings);
  if (!public_config) return fail(public_config.error());
  if (auto issued = issue_route_session(*transaction, client, public_config->velmora.session_url,
                                        {}, "renew velmora route session", std::nullopt);
      !issued) {
    return fail(issued.error());
  }
  return transaction->record();
}

Result<bool> settle_route_session(Context& ctx, SignedInSession& session,
                                  const HttpResponse& validation, bool refused_elsewhere) {
  if (validation.status == 401 || refused_elsewhere) {
    auto renewed = renew_route_session(ctx, session.client);
    if (!renewed) return fail(renewed.error());
    session.config = std::move(*renewed);
    return true;
  }
  if (!route_token_accepted(validation.status)) {
    return fail(status_failure(validation, kValidateLabel, ctx.settings));
  }
  return false;
}

Result<void> ensure_route_session(Context& ctx, SignedInSession& session) {
  auto validation = validate_route_session(session.client, session.config);
  if (!validation) return fail(validation.error());
  auto settled = settle_route_session(ctx, session, *validation, false);
  if (!settled) return fail(settled.error());
  return {};
}

}  // namespace velmora
