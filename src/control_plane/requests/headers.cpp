#include "control_plane/requests/headers.hpp"

#include "config/config.hpp"
#include "platform/text/text.hpp"

namespace velmora {

ProviderSettings provider_settings_of(const Config& config) {
  return {config.stackApiUrl, config.stackProjectId, config.stackPublishableClientKey};
}

HttpHeaders provider_headers(const ProviderSettings& provider,
                             std::optional<std::string_view> access_token) {
  HttpHeaders headers{
      {"x-stack-project-id", provider.project_id},
      {"x-stack-access-type", "client"},
      {"x-stack-publishable-client-key", provider.publishable_client_key},
  };
  if (access_token) headers.emplace_back("x-stack-access-token", std::string(*access_token));
  return headers;
}

HttpHeaders session_headers(std::string_view access_token, std::string_view refresh_token,
                            std::string_view team_id) {
  return {
      {"authorization", "Bearer " + std::string(access_token)},
      {"x-stack-refresh-token", std::string(refresh_token)},
      {"x-orvane-team-id", std::string(team_id)},
  };
}

HttpHeaders session_headers(const Config& config) {
  return session_headers(config.stackAccessToken, config.stackRefreshToken, config.teamId);
}

HttpHeaders route_bearer(std::string_view route_token) {
  return {{"authorization", "Bearer " + std::string(route_token)}};
}

std::string join_url(std::string_view base, std::string_view path) {
  std::string url(strip_trailing_slashes(base));
  url += path;
  return url;
}

}  // namespace velmora
