#include "control_plane/sign_in/sign_out.hpp"

#include "config/config_store.hpp"
#include "control_plane/provider/credential_transaction.hpp"
#include "control_plane/provider/provider_session.hpp"
#include "control_plane/requests/headers.hpp"
#include "control_plane/requests/request.hpp"
#include "platform/net/http/status_phrase.hpp"

namespace velmora {
namespace {

constexpr std::string_view kRouteLabel = "revoke velmora route token";
constexpr std::string_view kSessionLabel = "revoke velmora session";

/// "{label}: HTTP {status} {reason}".
std::string revocation_refused(std::string_view label, int status) {
  return std::string(label) + ": HTTP " + status_with_reason(status);
}

/// Revokes the route token and then the provider session of `old`. Returns the warning text of
/// the first step that fails, or nothing when all succeeded.
std::optional<std::string> revoke_remotely(Context& ctx, const Config& old) {
  auto client = command_http_client(ctx, ctx.settings.signout_timeout);
  if (!client) return client.error().text();
  auto tokens = refresh_provider_session(*client, ctx.settings, provider_settings_of(old),
                                         old.stackRefreshToken);
  if (!tokens) return tokens.error().text();
  const std::string refresh_token = tokens->refresh_token.value_or(old.stackRefreshToken);

  HttpRequest route;
  route.method = "DELETE";
  route.url = join_url(old.apiUrl, "/api/velmora/session");
  route.headers = session_headers(tokens->access_token, refresh_token, old.teamId);
  route.headers.emplace_back("x-velmora-route-token", old.routeToken);
  auto route_answer = client->send(route);
  if (!route_answer) return network_failure_message(kRouteLabel, route_answer.error());
  if (!is_success(route_answer->status)) {
    return revocation_refused(kRouteLabel, route_answer->status);
  }

  HttpRequest session;
  session.method = "DELETE";
  session.url = join_url(old.stackApiUrl, "/auth/sessions/current");
  session.headers = {{"content-type", "application/json"}};
  const auto provider = provider_headers(provider_settings_of(old), tokens->access_token);
  session.headers.insert(session.headers.end(), provider.begin(), provider.end());
  session.headers.emplace_back("x-stack-refresh-token", refresh_token);
  session.body = "{}";
  auto session_answer = client->send(session);
  if (!session_answer) return network_failure_message(kSessionLabel, session_answer.error());
  const int status = session_answer->status;
  const bool done = is_success(status) || status == 400 || status == 401 || status == 404;
  if (!done) return revocation_refused(kSessionLabel, status);
  return std::nullopt;
}

}  // namespace

Result<SignOutOutcome> sign_out(Context& ctx) {
  // Checked before the lock so that a machine that is not signed in gets nothing written.
  auto loaded = load_config(ctx.env);
  if (!loaded) return fail(loaded.error());
  if (!loaded->signed_in()) return SignOutOutcome{};
  // Cleared under the lock from the record as it stands then, so the session revoked below is
  // the one that was stored last even when another command refreshed it meanwhile. The lock is
  // let go before the revocations: the refresh they start with is never saved.
  std::optional<Config> old;
  {
    auto transaction = CredentialTransaction::begin(ctx);
    if (!transaction) return fail(transaction.error());
    if (!transaction->record().signed_in()) return SignOutOutcome{};
    old = transaction->record();
    Config cleared = *old;
    for (auto member :
         {&Config::stackAccessToken, &Config::stackRefreshToken, &Config::teamId, &Config::teamName,
          &Config::routeToken, &Config::routeTokenExpiresAt, &Config::openaiBaseUrl}) {
      (cleared.*member).clear();
    }
    if (auto saved = transaction->save(std::move(cleared)); !saved) return fail(saved.error());
  }
  return SignOutOutcome{true, revoke_remotely(ctx, *old)};
}

}  // namespace velmora
