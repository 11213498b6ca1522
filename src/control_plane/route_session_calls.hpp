#pragma once

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "platform/command_error.hpp"
#include "platform/context.hpp"
#include "platform/http_client.hpp"

namespace velmora {

/// Asks the service whether the stored route token is still valid (GET /api/velmora/session
/// with the route bearer, sent again once after a transient failure). The answer is not read.
Result<HttpResponse> validate_route_session(const HttpClient& client, const Config& config);

/// Refreshes and saves the provider session, asks for a new route session with the caller's
/// client, stores it exactly as received, saves and returns the record.
Result<Config> renew_route_session(Context& ctx, const HttpClient& client);

/// The account-list document. Validation runs on a second thread while the list is fetched; a
/// 401 on either renews the route session once and fetches the list once more.
Result<nlohmann::json> list_accounts_with_validation(Context& ctx);

}  // namespace velmora
