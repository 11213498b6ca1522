/*
 * Turns a refresh token into a signed-in configuration. It trades the token for a fresh provider
 * session, uses the access token to list the teams and choose one, and fills a new record from the
 * results. The record is handed over for saving only in the last call, after the route session has
 * been granted, so an earlier failure stores no partial record.
 */
#include "control_plane/sign_in/complete_sign_in.hpp"

#include "control_plane/route_session.hpp"
#include "control_plane/sign_in/provider_session.hpp"
#include "control_plane/sign_in/provider_teams.hpp"
#include "control_plane/sign_in/team_choice.hpp"

namespace velmora {

Result<Config> complete_sign_in(Context& ctx, SignInProgress& progress,
                                const std::string& server_url, const HttpClient& client,
                                const PublicConfig& public_config,
                                const std::string& refresh_token) {
  progress.phase(SignInPhase::SettingUp);
  const auto provider = provider_settings_of(public_config);
  auto tokens = refresh_provider_session(client, ctx.settings, provider, refresh_token);
  if (!tokens) return fail(tokens.error());
  auto teams = fetch_teams(client, ctx.settings, provider, tokens->access_token);
  if (!teams) return fail(teams.error());
  auto team = choose_team(teams->items, tokens->access_token);
  if (!team) return fail(team.error());

  Config config;
  config.apiUrl = server_url;
  config.stackApiUrl = public_config.auth.api_url;
  config.stackProjectId = public_config.auth.project_id;
  config.stackPublishableClientKey = public_config.auth.publishable_client_key;
  config.stackAccessToken = tokens->access_token;
  // When the refresh brings no new refresh token, the one passed in is kept, so the record still
  // has one for later refreshes.
  config.stackRefreshToken = tokens->refresh_token.value_or(refresh_token);
  config.teamId = team->id;
  config.teamName = team->display_name;
  return issue_route_session(ctx, client, public_config.velmora.session_url, std::nullopt,
                             std::move(config), "create velmora route session",
                             public_config.velmora.openai_base_url);
}

}  // namespace velmora
