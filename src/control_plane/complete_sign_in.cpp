/*
 * Turns a provider refresh token into a stored sign-in. The token is exchanged for an access
 * token, which is used to fetch the teams; the chosen team and the tokens then buy a route session
 * from the service. Everything gathered goes into one new record, written in a single save at the
 * end. A failure before that save returns early and leaves the stored record untouched.
 */
#include "control_plane/complete_sign_in.hpp"

#include "config/config_store.hpp"
#include "control_plane/headers.hpp"
#include "control_plane/provider_session.hpp"
#include "control_plane/provider_teams.hpp"
#include "control_plane/request.hpp"
#include "control_plane/team_choice.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {
Result<void> complete_sign_in(Context& ctx, const std::string& server_url, const HttpClient& client,
                              const PublicConfig& public_config, const std::string& refresh_token) {
  auto indicator = ProgressIndicator::start(ctx.console, "Setting up velmora");
  const auto provider = provider_settings_of(public_config);
  auto tokens = refresh_provider_session(client, ctx.settings, provider, refresh_token);
  if (!tokens) return fail(tokens.error());
  // The provider may answer without a new refresh token, and then the one passed in is still the
  // one to keep. The same value goes into the session request and the record.
  const std::string refresh_to_store = tokens->refresh_token.value_or(refresh_token);

  auto teams = fetch_teams(client, ctx.settings, provider, tokens->access_token);
  if (!teams) return fail(teams.error());
  // The choice must come before the request below, because a route session is asked for on behalf
  // of one team.
  auto team = choose_team(teams->items, tokens->access_token);
  if (!team) return fail(team.error());

  constexpr std::string_view kLabel = "create velmora route session";
  HttpRequest request;
  request.method = "POST";
  // The session address is taken whole from the public configuration and is not joined to
  // `server_url`.
  request.url = public_config.velmora.session_url;
  request.headers = session_headers(tokens->access_token, refresh_to_store, team->id);
  auto response = send_request(client, request, kLabel);
  if (!response) return fail(response.error());
  auto session = read_result<RouteSession>(*response, kLabel, ctx.settings, decode_route_session);
  if (!session) return fail(session.error());

  // Starting from an empty record means nothing of an earlier sign-in is carried over; a field not
  // set here keeps its default.
  Config config;
  config.apiUrl = server_url;
  config.stackApiUrl = public_config.auth.api_url;
  config.stackProjectId = public_config.auth.project_id;
  config.stackPublishableClientKey = public_config.auth.publishable_client_key;
  config.stackAccessToken = tokens->access_token;
  config.stackRefreshToken = refresh_to_store;
  config.teamId = team->id;
  config.teamName = team->display_name;
  config.routeToken = session->token;
  config.routeTokenExpiresAt = session->expiresAt;
  // The session's own base URL wins; an empty one falls back to the public configuration's.
  config.openaiBaseUrl = session->openaiBaseUrl.empty() ? public_config.velmora.openai_base_url
                                                        : session->openaiBaseUrl;
  if (auto saved = save_config(ctx.env, config); !saved) return fail(saved.error());
  // The indicator is stopped before the message is printed, so that its output does not mix with
  // the final line.
  indicator.stop();
  ctx.console.out("Signed in to velmora.\n");
  return {};
}

}  // namespace velmora
