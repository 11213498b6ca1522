#pragma once

// The service's account calls: the account list, a subscription's upload and its removal.

#include <nlohmann/json.hpp>
#include <string_view>

#include "config/config.hpp"
#include "context/context.hpp"
#include "control_plane/provider/signed_in_session.hpp"
#include "control_plane/records/service_records.hpp"
#include "control_plane/service/read_only_session.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// GET {apiUrl}/api/velmora/accounts with the route bearer, sent again once after a transient
/// failure. The answer is returned unread.
Result<HttpResponse> list_accounts(const HttpClient& client, const Config& config);

/// The account-list document of `session`. The route session is validated on a second thread
/// while the list is fetched; a 401 on either renews the route session once (`session.config`
/// is then the renewed record) and fetches the list once more.
Result<nlohmann::json> load_account_list(Context& ctx, SignedInSession& session);

/// The account-list document read with the stored route token as it is: an expired one fails
/// with the service's answer, and nothing is renewed or saved.
Result<nlohmann::json> read_account_list(const ReadOnlySession& session, const Settings& settings);

/// Refreshes the provider session of `session` (and saves) and uploads a subscription credential
/// record. Any JSON document is an answer (see `read_upload_account_result`).
Result<UploadAccountResult> upload_subscription(Context& ctx, SignedInSession& session,
                                                const nlohmann::json& credential);

/// Refreshes the provider session of `session` (and saves) and removes the subscription with
/// `account_id`. After the last one the stored route session is cleared (the sign-in stays) and
/// saved under the same lock.
Result<RemoveAccountResult> remove_subscription(Context& ctx, SignedInSession& session,
                                                std::string_view account_id);

}  // namespace velmora
