/*
 * Prepares a loopback service together with the tokens or configuration a test client needs to
 * talk to it. The helpers that hand out tokens get them through `open_provider_session`, so the
 * scripted answers and the returned values name the same session.
 */
#include "support/stand_in.hpp"

#include <nlohmann/json.hpp>

namespace velmora::testing {

ProviderTokens open_provider_session(LoopbackStandIn& service) {
  devserver::State& state = service.state();
  // The new session is refreshed straight away because the access token is taken from the refresh
  // result; if that holds none, `access` is empty.
  const auto session = state.refresh(state.open_session());
  return {session.refresh_token, session.access_token.value_or("")};
}

ProviderTokens answer_refreshes(LoopbackStandIn& service, bool rotate) {
  ProviderTokens tokens = open_provider_session(service);
  nlohmann::json answer{{"access_token", tokens.access}};
  // With `rotate` the answer also carries a refresh token, the same one the caller gets back.
  if (rotate) answer["refresh_token"] = tokens.refresh;
  service.answer("POST /stack/api/v1/auth/oauth/token", 200, answer.dump());
  return tokens;
}

ProviderTokens answer_sign_in_polls(LoopbackStandIn& service, std::vector<Answer> pending) {
  const ProviderTokens session = open_provider_session(service);
  nlohmann::json success{{"status", "success"}, {"refresh_token", session.refresh}};
  // Success goes after the caller's answers: with two pending ones it is the third in the list.
  pending.push_back({200, success.dump()});
  service.answer("POST /stack/api/v1/auth/cli/poll", pending);
  return session;
}

Config signed_in_config(LoopbackStandIn& service) {
  const ProviderTokens tokens = open_provider_session(service);
  // The route token is issued for the same team that `teamId` names below, so the two agree.
  const auto grant = service.state().issue_route_token(kResearchId);
  Config config;
  config.apiUrl = service.url() + "/";
  config.stackApiUrl = service.endpoints().provider;
  config.stackProjectId = devserver::State::kProjectId;
  config.stackPublishableClientKey = devserver::State::kPublishableKey;
  config.stackAccessToken = tokens.access;
  config.stackRefreshToken = tokens.refresh;
  config.teamId = kResearchId;
  config.teamName = kResearchName;
  config.routeToken = grant.token;
  config.routeTokenExpiresAt = grant.expires_at;
  config.openaiBaseUrl = service.endpoints().openai;
  return config;
}

std::string team_of_route_token(const LoopbackStandIn& service, const std::string& token) {
  return service.state().team_of_route_token(token).value_or("");
}

}  // namespace velmora::testing
