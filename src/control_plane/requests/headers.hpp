#pragma once

// The headers every call to the sign-in provider carries.

#include <optional>
#include <string>
#include <string_view>
#include "platform/net/http/http_client.hpp"

namespace velmora {

struct Config;

/// Where the sign-in provider lives and how this program identifies itself to it.
struct ProviderSettings {
  std::string api_url;
  std::string project_id;
  std::string publishable_client_key;
};

/// The provider settings stored in `config`.
ProviderSettings provider_settings_of(const Config& config);

/// `x-stack-project-id`, `x-stack-access-type: client`, `x-stack-publishable-client-key`, and
/// `x-stack-access-token` when an access token is given.
HttpHeaders provider_headers(const ProviderSettings& provider,
                             std::optional<std::string_view> access_token = std::nullopt);

/// `authorization: Bearer {access}`, `x-stack-refresh-token`, `x-orvane-team-id`.
HttpHeaders session_headers(std::string_view access_token, std::string_view refresh_token,
                            std::string_view team_id);

/// The session headers built from the tokens and team stored in `config`.
HttpHeaders session_headers(const Config& config);

/// `authorization: Bearer {route token}`.
HttpHeaders route_bearer(std::string_view route_token);

/// `base` without its trailing slashes, followed by `path`.
std::string join_url(std::string_view base, std::string_view path);

}  // namespace velmora
