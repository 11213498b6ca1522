#include "control_plane/provider/provider_teams.hpp"

#include "control_plane/requests/request.hpp"

namespace velmora {

ProviderSettings provider_settings_of(const PublicConfig& public_config) {
  return {public_config.auth.api_url, public_config.auth.project_id,
          public_config.auth.publishable_client_key};
}

Result<TeamEnvelope> fetch_teams(const HttpClient& client, const Settings& settings,
                                 const ProviderSettings& provider,
                                 const std::string& access_token) {
  constexpr std::string_view kLabel = "request velmora session";
  HttpRequest request;
  request.url = join_url(provider.api_url, "/teams?user_id=me");
  request.headers = provider_headers(provider, access_token);
  auto response = send_with_retry(client, request, kLabel);
  if (!response) return fail(response.error());
  return read_result<TeamEnvelope>(*response, kLabel, settings, decode_team_envelope);
}

}  // namespace velmora
