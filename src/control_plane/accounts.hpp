#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "config/config.hpp"
#include "control_plane/provider_records.hpp"
#include "platform/command_error.hpp"
#include "platform/context.hpp"
#include "platform/http_client.hpp"

namespace velmora {

/// GET {apiUrl}/api/velmora/accounts with the route bearer, sent again once after a transient
/// failure. The answer is returned unread.
Result<HttpResponse> list_accounts(const HttpClient& client, const Config& config);

/// Refreshes the provider session and uploads a subscription credential record; the answer as
/// any JSON document.
Result<nlohmann::json> upload_subscription(Context& ctx, const nlohmann::json& credential);

/// Refreshes the provider session and removes the subscription with `account_id`.
Result<RemoveAccountResult> remove_subscription(Context& ctx, std::string_view account_id);

}  // namespace velmora
