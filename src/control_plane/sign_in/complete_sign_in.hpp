#pragma once

// The end shared by both sign-in flows: the team chosen, the route session issued, the record
// saved.

#include <string>

#include "config/config.hpp"
#include "context/context.hpp"
#include "control_plane/requests/public_config.hpp"
#include "control_plane/sign_in/sign_in.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// Ends both sign-in flows: refreshes the provider session, chooses the team, creates the first
/// route session, replaces the whole stored record and returns it.
Result<Config> complete_sign_in(Context& ctx, FlowObserver& observer, const std::string& server_url,
                                const HttpClient& client, const PublicConfig& public_config,
                                const std::string& refresh_token);

}  // namespace velmora
