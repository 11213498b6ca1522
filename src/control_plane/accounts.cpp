#include "control_plane/accounts.hpp"

#include "control_plane/headers.hpp"
#include "control_plane/provider_session.hpp"
#include "control_plane/request.hpp"
#include "platform/url.hpp"

namespace velmora {

Result<HttpResponse> list_accounts(const HttpClient& client, const Config& config) {
  HttpRequest request;
  request.url = join_url(config.apiUrl, "/api/velmora/accounts");
  request.headers = route_bearer(config.routeToken);
  return send_with_retry(client, request, "list velmora accounts");
}

Result<nlohmann::json> upload_subscription(Context& ctx, const nlohmann::json& credential) {
  constexpr std::string_view kLabel = "upload subscription to velmora";
  auto config = load_and_refresh(ctx);
  if (!config) return fail(config.error());
  auto client = HttpClient::build(ctx, ctx.settings.request_timeout);
  if (!client) return fail(client.error());
  HttpRequest request;
  request.method = "POST";
  request.url = join_url(config->apiUrl, "/api/velmora/accounts");
  request.headers = session_headers(*config);
  request.headers.emplace_back("content-type", "application/json");
  request.body = credential.dump();
  auto response = send_request(*client, request, kLabel);
  if (!response) return fail(response.error());
  return read_json_value(*response, kLabel, ctx.settings);
}

Result<RemoveAccountResult> remove_subscription(Context& ctx, std::string_view account_id) {
  constexpr std::string_view kLabel = "remove subscription";
  auto config = load_and_refresh(ctx);
  if (!config) return fail(config.error());
  auto client = HttpClient::build(ctx, ctx.settings.request_timeout);
  if (!client) return fail(client.error());
  HttpRequest request;
  request.method = "DELETE";
  request.url =
      join_url(config->apiUrl, "/api/velmora/accounts/") + encode_path_segment(account_id);
  request.headers = session_headers(*config);
  auto response = send_request(*client, request, kLabel);
  if (!response) return fail(response.error());
  return read_result<RemoveAccountResult>(*response, kLabel, ctx.settings,
                                          decode_remove_account_result);
}

}  // namespace velmora
