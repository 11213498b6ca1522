#pragma once

// The checks the stand-in makes of a request before its route answers.

#include <httplib.h>

#include <optional>
#include <string>

#include "devserver/state.hpp"

namespace velmora::devserver {

// Each guard checks one header set; on failure it has already answered (401, or 403 for a
// team the user does not belong to) and gives nothing.

/// The provider headers: project id, publishable key and access type "client".
bool check_provider_headers(const httplib::Request& req, httplib::Response& res);

/// The provider headers plus a live `x-stack-access-token`; gives its user.
std::optional<std::string> require_provider_user(const httplib::Request& req,
                                                 httplib::Response& res, const State& state);

/// The session headers (access token bearer, refresh token of the same session, the user's team
/// in `x-orvane-team-id`); gives the team.
std::optional<Team> require_session(const httplib::Request& req, httplib::Response& res,
                                    const State& state);

/// A live route token as bearer; gives its team id.
std::optional<std::string> require_route(const httplib::Request& req, httplib::Response& res,
                                         const State& state);

}  // namespace velmora::devserver
