#pragma once

// The sign-in provider's settings and the teams of its user.

#include <string>

#include "context/settings.hpp"
#include "control_plane/records/provider_records.hpp"
#include "control_plane/requests/headers.hpp"
#include "control_plane/requests/public_config.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// The sign-in provider's settings as the public configuration gives them.
ProviderSettings provider_settings_of(const PublicConfig& public_config);

/// The signed-in user's teams at the sign-in provider (GET {provider}/teams?user_id=me with the
/// provider headers and `access_token`, sent with retry under "request velmora session").
Result<TeamEnvelope> fetch_teams(const HttpClient& client, const Settings& settings,
                                 const ProviderSettings& provider, const std::string& access_token);

}  // namespace velmora
