#pragma once

// Route sessions: issuing, validating and renewing the route token the launchers use.

#include <optional>
#include <string_view>

#include "config/config.hpp"
#include "context/context.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// Asks the service at `session_url` for a route session for the provider tokens and team of
/// `config` (POST with the session headers, sent once, under `label`), copies the token, its
/// expiry and the base URL into `config`, saves and returns the record as saved. An answer with
/// an empty base URL stores `fallback_base_url` when one is given, else the empty text. With a
/// `base` (the record the command started from) only the fields in which `config` differs from
/// it are written over the stored record, so tokens another command saved meanwhile stay;
/// without one (a new sign-in) the whole record is written.
Result<Config> issue_route_session(Context& ctx, const HttpClient& client,
                                   std::string_view session_url, const std::optional<Config>& base,
                                   Config config, std::string_view label,
                                   std::optional<std::string_view> fallback_base_url);

/// Asks the service whether the stored route token is still valid (GET /api/velmora/session
/// with the route bearer, sent again once after a transient failure). The answer is not read.
Result<HttpResponse> validate_route_session(const HttpClient& client, const Config& config);

/// True when a validation answer leaves the token as it is: 2xx, or the 404 or 405 of a service
/// without the validation endpoint.
bool route_token_accepted(int status);

/// Refreshes and saves the provider session, asks for a new route session with the caller's
/// client, stores it exactly as received, saves and returns the record.
Result<Config> renew_route_session(Context& ctx, const HttpClient& client);

/// Loads the signed-in configuration, asks the service whether the route token is valid, renews
/// it (and saves) on a 401, and returns the current record. Fails with
/// "not signed in; run `vl login`" when the machine is not signed in.
Result<Config> ensure_route_session(Context& ctx);

}  // namespace velmora
