#include "control_plane/service/accounts.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include "config/config_store.hpp"
#include "control_plane/provider/credential_transaction.hpp"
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

Result<nlohmann::json> load_account_list(Context& ctx, SignedInSession& session) {
  const HttpClient& client = session.client;
  // The validation runs beside the list so that a valid token costs no extra round trip. Nothing
  // is written to the record until both have answered.
  std::optional<Result<HttpResponse>> validation;
  std::optional<Result<HttpResponse>> listed;
  client.ready_for_concurrent_requests(session.config.apiUrl);
  try {
    std::jthread validator([&validation, &client, copy = session.config] {
      validation.emplace(validate_route_session(client, copy));
    });
    listed.emplace(list_accounts(client, session.config));
  } catch (const std::system_error&) {
    // No second thread to be had: the two requests run one after the other instead.
  }
  if (!listed) listed.emplace(list_accounts(client, session.config));
  if (!validation) validation.emplace(validate_route_session(client, session.config));

  if (!*validation) return fail(validation->error());
  if (!*listed) return fail(listed->error());
  auto renewed = settle_route_session(ctx, session, **validation, (*listed)->status == 401);
  if (!renewed) return fail(renewed.error());
  if (*renewed) {
    auto relisted = list_accounts(client, session.config);
    if (!relisted) return fail(relisted.error());
    listed.emplace(std::move(relisted));
  }
  return read_json_value(**listed, kListLabel, ctx.settings);
}

Result<UploadAccountResult> upload_subscription(Context& ctx, SignedInSession& session,
                                                const nlohmann::json& credential) {
  constexpr std::string_view kLabel = "upload subscription to velmora";
  if (auto refreshed = refresh_session(ctx, session); !refreshed) return fail(refreshed.error());
  auto body = encode_json(credential, "encode subscription credential");
  if (!body) return fail(body.error());
  HttpRequest request;
  request.method = "POST";
  request.url = join_url(session.config.apiUrl, "/api/velmora/accounts");
  request.headers = session_headers(session.config);
  request.headers.emplace_back("content-type", "application/json");
  request.body = std::move(*body);
  auto answer = request_json_value(session.client, request, kLabel, ctx.settings);
  if (!answer) return fail(answer.error());
  return read_upload_account_result(*answer);
}

Result<RemoveAccountResult> remove_subscription(Context& ctx, SignedInSession& session,
                                                std::string_view account_id) {
  constexpr std::string_view kLabel = "remove subscription";
  // The lock stays held through the removal: after the last subscription the route session is
  // cleared from the record read under it.
  auto transaction = begin_with_refreshed_provider(ctx, session.client);
  if (!transaction) return fail(transaction.error());
  session.config = transaction->record();
  HttpRequest request;
  request.method = "DELETE";
  request.url =
      join_url(session.config.apiUrl, "/api/velmora/accounts/") + encode_path_segment(account_id);
  request.headers = session_headers(session.config);
  auto removed = request_result<RemoveAccountResult>(session.client, request, kLabel, ctx.settings,
                                                     decode_remove_account_result);
  if (!removed || !removed->lastAccount) return removed;
  // The route session ends with the last subscription; the sign-in stays.
  Config cleared = transaction->record();
  cleared.routeToken.clear();
  cleared.routeTokenExpiresAt.clear();
  cleared.openaiBaseUrl.clear();
  if (auto saved = transaction->save(std::move(cleared)); !saved) return fail(saved.error());
  session.config = transaction->record();
  return removed;
}

}  // namespace velmora
