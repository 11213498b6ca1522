#pragma once

// Route sessions: issuing, validating and renewing the route token the launchers use.

#include <functional>
#include <optional>
#include <string_view>

#include "config/config.hpp"
#include "context/context.hpp"
#include "control_plane/provider/credential_transaction.hpp"
#include "control_plane/provider/signed_in_session.hpp"
#include "control_plane/records/service_records.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// Asks the service at `session_url` for a route session for the provider tokens and team of
/// `config` (POST with the session headers, sent once, under `label`).
Result<RouteSession> request_route_session(const HttpClient& client, const Settings& settings,
                                           std::string_view session_url, const Config& config,
                                           std::string_view label);

/// Copies the token, its expiry and the base URL of `session` into `config`. An answer with an
/// empty base URL stores `fallback_base_url` when one is given, else the empty text.
void store_route_session(Config& config, RouteSession session,
                         std::optional<std::string_view> fallback_base_url);

/// Within `transaction`: asks the service at `session_url` for a route session for the record
/// as `prepare` changes it (a new team, say), stores it (as the two above do) and saves the
/// record at once (see `CredentialTransaction::replace`).
Result<void> issue_route_session(CredentialTransaction& transaction, const HttpClient& client,
                                 std::string_view session_url,
                                 const std::function<void(Config&)>& prepare,
                                 std::string_view label,
                                 std::optional<std::string_view> fallback_base_url);

/// Asks the service whether the stored route token is still valid (GET /api/velmora/session
/// with the route bearer, sent again once after a transient failure). The answer is not read.
Result<HttpResponse> validate_route_session(const HttpClient& client, const Config& config);

/// True when a validation answer leaves the token as it is: 2xx, or the 404 or 405 of a service
/// without the validation endpoint.
bool route_token_accepted(int status);

/// In one credential transaction: refreshes the provider session and saves the new tokens,
/// reads the public configuration, asks for a new route session with `client`, stores it
/// exactly as received and saves it (the refreshed provider tokens stay saved when a later
/// step fails). Returns the saved record.
Result<Config> renew_route_session(Context& ctx, const HttpClient& client);

/// Acts on the answer `validation` to `validate_route_session` for `session`: on a 401, or when
/// `refused_elsewhere` tells that another request with the same token met a 401, renews the route
/// session once (see `renew_route_session`) and gives true; otherwise gives false when the token
/// was accepted and fails with the validation's status failure when it was not. After a renewal
///
/// `session.config` becomes the renewed record.
Result<bool> settle_route_session(Context& ctx, SignedInSession& session,
                                  const HttpResponse& validation, bool refused_elsewhere);

/// Asks the service whether the route token of `session` is valid and renews it (and saves) on a
/// 401; `session.config` is then the current record.
Result<void> ensure_route_session(Context& ctx, SignedInSession& session);

}  // namespace velmora
