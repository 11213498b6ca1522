#include "control_plane/sign_in/complete_sign_in.hpp"

#include "control_plane/provider/credential_transaction.hpp"
#include "control_plane/provider/provider_session.hpp"
#include "control_plane/provider/provider_teams.hpp"
#include "control_plane/service/route_session.hpp"
#include "control_plane/sign_in/team_choice.hpp"

namespace velmora {

Result<Config> complete_sign_in(Context& ctx, FlowObserver& observer, const std::string& server_url,
                                const HttpClient& client, const PublicConfig& public_config,
                                const std::string& refresh_token) {
  observer.phase_started(FlowPhase::SettingUp);
  // The lock comes before the first request: past its wait nothing has been sent, so the
  // sign-in's refresh token is not spent on a record that could not be saved.
  auto transaction = CredentialTransaction::begin_replacing(ctx);
  if (!transaction) return fail(transaction.error());
  // The refresh may replace the sign-in's refresh token at the provider, and its answer is saved
  // only with the route session: the whole new record is saved once, at the end, so a failed
  // sign-in leaves the old record as it was.
  auto completed = transaction->replace([&](Config& config) -> Result<void> {
    const auto provider = provider_settings_of(public_config);
    auto tokens = refresh_provider_session(client, ctx.settings, provider, refresh_token);
    if (!tokens) return fail(tokens.error());
    auto teams = fetch_teams(client, ctx.settings, provider, tokens->access_token);
    if (!teams) return fail(teams.error());
    auto team = choose_team(teams->items, tokens->access_token);
    if (!team) return fail(team.error());

    config = Config{};
    config.apiUrl = server_url;
    config.stackApiUrl = public_config.auth.api_url;
    config.stackProjectId = public_config.auth.project_id;
    config.stackPublishableClientKey = public_config.auth.publishable_client_key;
    config.stackAccessToken = tokens->access_token;
    config.stackRefreshToken = tokens->refresh_token.value_or(refresh_token);
    config.teamId = team->id;
    config.teamName = team->display_name;
    auto session = request_route_session(client, ctx.settings, public_config.velmora.session_url,
                                         config, "create velmora route session");
    if (!session) return fail(session.error());
    store_route_session(config, std::move(*session), public_config.velmora.openai_base_url);
    return {};
  });
  if (!completed) return fail(completed.error());
  return transaction->record();
}

}  // namespace velmora
