#pragma once

// Route sessions: issuing, validating and renewing the route token the launchers use.

#include <optional>
#include <string_view>

#include "config/config.hpp"
#include "context/context.hpp"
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

/// Requests a route session for `config` and stores it (as the two above do), then writes over
/// the stored record only the fields in which `config` now differs from `base` (the record the
/// command started from), so tokens another command saved meanwhile stay. Stop signals wait from
/// the request until the save, which is made ready before the request is sent. Returns the
/// record as saved.
Result<Config> issue_route_session(Context& ctx, const HttpClient& client,
                                   std::string_view session_url, const Config& base, Config config,
                                   std::string_view label,
                                   std::optional<std::string_view> fallback_base_url);

/// Asks the service whether the stored route token is still valid (GET /api/velmora/session
/// with the route bearer, sent again once after a transient failure). The answer is not read.
Result<HttpResponse> validate_route_session(const HttpClient& client, const Config& config);

/// True when a validation answer leaves the token as it is: 2xx, or the 404 or 405 of a service
/// without the validation endpoint.
bool route_token_accepted(int status);

/// Under one lock: refreshes the provider session, reads the public configuration and asks for a
/// new route session with the caller's client, stores it exactly as received, and saves the
/// record once (the refreshed provider tokens even when the route session failed). Returns the
/// saved record.
Result<Config> renew_route_session(Context& ctx, const HttpClient& client);

/// The route session a validation left: the record to go on with, and whether it was renewed.
struct SettledRouteSession {
  Config config;
  bool renewed = false;
};

/// Acts on the answer `validation` to `validate_route_session` for `config`: on a 401, or when
/// `refused_elsewhere` tells that another request with the same token met a 401, renews the route
/// session once (see `renew_route_session`); otherwise keeps `config` when the token was accepted
/// and fails with the validation's status failure when it was not.
Result<SettledRouteSession> settle_route_session(Context& ctx, const HttpClient& client,
                                                 const HttpResponse& validation, Config config,
                                                 bool refused_elsewhere);

/// Loads the signed-in configuration, asks the service whether the route token is valid, renews
/// it (and saves) on a 401, and returns the current record. Fails with
/// "not signed in; run `vl login`" when the machine is not signed in.
Result<Config> ensure_route_session(Context& ctx);

}  // namespace velmora
