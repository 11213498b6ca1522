/*
 * Turns request headers into a verdict, a user, a team or a team id, looking tokens and teams up
 * in State, and writes the refusal itself. A caller that gets an empty result should return
 * without touching the response, because a second answer would replace the refusal.
 */
#include "devserver/guards.hpp"

#include "devserver/http_answers.hpp"

namespace velmora::devserver {
namespace {

void unauthorized(httplib::Response& res, const std::string& message) {
  answer_error(res, 401, "unauthorized", message);
}

}  // namespace

bool check_provider_headers(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("x-stack-project-id") != State::kProjectId ||
      req.get_header_value("x-stack-publishable-client-key") != State::kPublishableKey) {
    unauthorized(res, "unknown project or publishable client key");
    return false;
  }
  if (req.get_header_value("x-stack-access-type") != "client") {
    unauthorized(res, "x-stack-access-type must be client");
    return false;
  }
  return true;
}

std::optional<std::string> require_provider_user(const httplib::Request& req,
                                                 httplib::Response& res, const State& state) {
  // Returns at once so that the refusal already written is not replaced by the access token
  // message below.
  if (!check_provider_headers(req, res)) return std::nullopt;
  auto user = state.user_of_access_token(req.get_header_value("x-stack-access-token"));
  if (!user) unauthorized(res, "access token is missing, expired or revoked");
  return user;
}

std::optional<Team> require_session(const httplib::Request& req, httplib::Response& res,
                                    const State& state) {
  // Runs before the team lookup, so a bad session gets 401 whatever team it names, while a live
  // session with an unknown team gets 403.
  if (!state.session_matches(bearer_token(req), req.get_header_value("x-stack-refresh-token"))) {
    unauthorized(res, "session tokens are missing, expired or revoked");
    return std::nullopt;
  }
  auto team = state.team(req.get_header_value("x-orvane-team-id"));
  if (!team) answer_error(res, 403, "forbidden", "not a member of this team");
  return team;
}

// Does not count the request as model traffic; accept_route_token in the model routes does that
// before its own lookup.
std::optional<std::string> require_route(const httplib::Request& req, httplib::Response& res,
                                         const State& state) {
  auto team = state.team_of_route_token(bearer_token(req));
  if (!team) unauthorized(res, "route token is missing, expired or revoked");
  return team;
}

}  // namespace velmora::devserver
