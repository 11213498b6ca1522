#include "control_plane/service/accounts.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include "config/config_store.hpp"
#include "control_plane/provider/provider_session.hpp"
#include "control_plane/requests/headers.hpp"
#include "control_plane/requests/request.hpp"
#include "control_plane/service/route_session.hpp"
#include "platform/net/url/url.hpp"
#include "platform/text/json.hpp"

namespace velmora {
namespace {

constexpr std::string_view kListLabel = "list velmora accounts";

}  // namespace

Result<HttpResponse> list_accounts(const HttpClient& client, const Config& config) {
  HttpRequest request;
  request.url = join_url(config.apiUrl, "/api/velmora/accounts");
  request.headers = route_bearer(config.routeToken);
  return send_with_retry(client, request, kListLabel);
}

Result<nlohmann::json> read_account_list(const ReadOnlySession& session, const Settings& settings) {
  auto response = list_accounts(session.client, session.config);
  if (!response) return fail(response.error());
  return read_json_value(*response, kListLabel, settings);
}

Result<AccountListing> load_account_list(Context& ctx) {
  auto client = command_http_client(ctx);
  if (!client) return fail(client.error());
  auto config = load_signed_in_config(ctx.env);
  if (!config) return fail(config.error());

  // The validation runs beside the list so that a valid token costs no extra round trip. Nothing
  // is written to the record until both have answered.
  std::optional<Result<HttpResponse>> validation;
  std::optional<Result<HttpResponse>> listed;
  client->ready_for_concurrent_requests(config->apiUrl);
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
  auto settled = settle_route_session(ctx, *client, **validation, std::move(*config),
                                      (*listed)->status == 401);
  if (!settled) return fail(settled.error());
  if (settled->renewed) {
    auto relisted = list_accounts(*client, settled->config);
    if (!relisted) return fail(relisted.error());
    listed.emplace(std::move(relisted));
  }
  auto document = read_json_value(**listed, kListLabel, ctx.settings);
  if (!document) return fail(document.error());
  return AccountListing{std::move(*document), std::move(settled->config)};
}

Result<UploadAccountResult> upload_subscription(Context& ctx, const nlohmann::json& credential) {
  constexpr std::string_view kLabel = "upload subscription to velmora";
  auto config = load_and_refresh(ctx);
  if (!config) return fail(config.error());
  auto client = command_http_client(ctx);
  if (!client) return fail(client.error());
  auto body = encode_json(credential, "encode subscription credential");
  if (!body) return fail(body.error());
  HttpRequest request;
  request.method = "POST";
  request.url = join_url(config->apiUrl, "/api/velmora/accounts");
  request.headers = session_headers(*config);
  request.headers.emplace_back("content-type", "application/json");
  request.body = std::move(*body);
  auto answer = request_json_value(*client, request, kLabel, ctx.settings);
  if (!answer) return fail(answer.error());
  return read_upload_account_result(*answer);
}

Result<RemoveAccountResult> remove_subscription(Context& ctx, std::string_view account_id) {
  constexpr std::string_view kLabel = "remove subscription";
  auto config = load_and_refresh(ctx);
  if (!config) return fail(config.error());
  auto client = command_http_client(ctx);
  if (!client) return fail(client.error());
  HttpRequest request;
  request.method = "DELETE";
  request.url =
      join_url(config->apiUrl, "/api/velmora/accounts/") + encode_path_segment(account_id);
  request.headers = session_headers(*config);
  auto removed = request_result<RemoveAccountResult>(*client, request, kLabel, ctx.settings,
                                                     decode_remove_account_result);
  if (!removed || !removed->lastAccount) return removed;
  // The route session ends with the last subscription; the sign-in stays.
  auto cleared = update_config(ctx.env, [](Config& stored) {
    stored.routeToken.clear();
    stored.routeTokenExpiresAt.clear();
    stored.openaiBaseUrl.clear();
  });
  if (!cleared) return fail(cleared.error());
  return removed;
}

}  // namespace velmora
