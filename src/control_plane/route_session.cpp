#include "control_plane/route_session.hpp"

#include <system_error>
#include <thread>

#include "config/config_store.hpp"
#include "control_plane/accounts.hpp"
#include "control_plane/headers.hpp"
#include "control_plane/provider_records.hpp"
#include "control_plane/provider_session.hpp"
#include "control_plane/public_config.hpp"
#include "control_plane/request.hpp"
#include "control_plane/route_session_calls.hpp"

namespace velmora {
namespace {

constexpr std::string_view kValidateLabel = "validate velmora route session";
constexpr std::string_view kListLabel = "list velmora accounts";

bool is_success(int status) { return status >= 200 && status <= 299; }

/// 2xx, and the 404 or 405 of a service without the validation endpoint, leave the token as is.
bool token_accepted(int status) { return is_success(status) || status == 404 || status == 405; }

CommandError validation_refused(const HttpResponse& response, const Settings& settings) {
  auto body = parse_json(response.body, false);
  return CommandError::message(
      status_message(response.status, body ? &*body : nullptr, kValidateLabel, settings));
}

}  // namespace

Result<HttpResponse> validate_route_session(const HttpClient& client, const Config& config) {
  HttpRequest request;
  request.url = join_url(config.apiUrl, "/api/velmora/session");
  request.headers = route_bearer(config.routeToken);
  return send_with_retry(client, request, kValidateLabel);
}

Result<Config> renew_route_session(Context& ctx, const HttpClient& client) {
  constexpr std::string_view kLabel = "renew velmora route session";
  auto config = load_and_refresh(ctx);
  if (!config) return config;
  auto public_config = load_public_config(client, config->apiUrl, ctx.settings);
  if (!public_config) return fail(public_config.error());
  HttpRequest request;
  request.method = "POST";
  request.url = public_config->velmora.session_url;
  request.headers = session_headers(*config);
  auto response = send_request(client, request, kLabel);
  if (!response) return fail(response.error());
  auto session = read_result<RouteSession>(*response, kLabel, ctx.settings, decode_route_session);
  if (!session) return fail(session.error());
  config->routeToken = session->token;
  config->routeTokenExpiresAt = session->expiresAt;
  config->openaiBaseUrl = session->openaiBaseUrl;
  if (auto saved = save_config(ctx.env, *config); !saved) return fail(saved.error());
  return config;
}

Result<Config> ensure_route_session(Context& ctx) {
  auto config = load_signed_in_config(ctx.env);
  if (!config) return config;
  auto client = HttpClient::build(ctx, ctx.settings.request_timeout);
  if (!client) return fail(client.error());
  auto validation = validate_route_session(*client, *config);
  if (!validation) return fail(validation.error());
  if (token_accepted(validation->status)) return config;
  if (validation->status == 401) return renew_route_session(ctx, *client);
  return fail(validation_refused(*validation, ctx.settings));
}

Result<nlohmann::json> list_accounts_with_validation(Context& ctx) {
  auto client = HttpClient::build(ctx, ctx.settings.request_timeout);
  if (!client) return fail(client.error());
  auto config = load_signed_in_config(ctx.env);
  if (!config) return fail(config.error());

  // The validation runs beside the list so that a valid token costs no extra round trip. Nothing
  // is written to the record until both have answered.
  std::optional<Result<HttpResponse>> validation;
  std::optional<Result<HttpResponse>> listed;
  try {
    std::jthread validator([&validation, &client = *client, copy = *config] {
      validation.emplace(validate_route_session(client, copy));
    });
    listed.emplace(list_accounts(*client, *config));
  } catch (const std::system_error&) {
    // No second thread to be had: the two requests run one after the other instead.
  }
  if (!listed) listed.emplace(list_accounts(*client, *config));
  if (!validation) validation.emplace(validate_route_session(*client, *config));

  if (!*validation) return fail(validation->error());
  if (!*listed) return fail(listed->error());
  const HttpResponse& checked = **validation;
  if (checked.status == 401 || (*listed)->status == 401) {
    auto renewed = renew_route_session(ctx, *client);
    if (!renewed) return fail(renewed.error());
    auto relisted = list_accounts(*client, *renewed);
    if (!relisted) return fail(relisted.error());
    return read_json_value(*relisted, kListLabel, ctx.settings);
  }
  if (!token_accepted(checked.status)) return fail(validation_refused(checked, ctx.settings));
  return read_json_value(**listed, kListLabel, ctx.settings);
}

}  // namespace velmora
