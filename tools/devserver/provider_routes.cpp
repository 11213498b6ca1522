// The sign-in provider: terminal sign-in with a browser confirmation, code sign-in, token
// refresh, the user's teams and session revocation.
#include "devserver/guards.hpp"
#include "devserver/http_answers.hpp"
#include "devserver/router.hpp"

namespace velmora::devserver {
namespace {

using httplib::Request;
using httplib::Response;

// Fifteen minutes, used when the start request names no lifetime.
constexpr long long kDefaultLoginLifetimeMs = 900000;

// Each input character is looked at once and the result goes to a separate string, so the
// ampersand of an inserted entity isn't escaped again: "a&b" becomes "a&amp;b". Single quotes pass
// unchanged, so the result suits element text and double-quoted attributes.
std::string html_escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void confirm_page(State& state, const Request& req, Response& res) {
  const std::string code = req.get_param_value("login_code");
  // A missing login_code reads as an empty string and is turned away before the state is asked.
  const bool confirmed = !code.empty() && state.confirm_cli_login(code);
  res.status = confirmed ? 200 : 404;
  const std::string text = confirmed ? "Terminal confirmed. You can return to your terminal."
                                     : "Unknown or expired sign-in code.";
  res.set_content(
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>velmora sign-in"
      "</title></head>\n<body><h1>velmora</h1><p>" +
          html_escape(text) + "</p></body></html>\n",
      "text/html; charset=utf-8");
}

// Answers with two codes for one pending login: the client polls with polling_code, while the
// browser page confirms with login_code.
void start_cli(State& state, const Request& req, Response& res) {
  if (!check_provider_headers(req, res)) return;
  const auto body = json_object_body(req, res);
  if (!body) return;
  long long lifetime = kDefaultLoginLifetimeMs;
  if (const auto it = body->find("expires_in_millis"); it != body->end()) {
    // A missing field keeps the default, but one that is present must be a whole number above
    // zero: null, 1.5, "60000" and 0 all get 400. The type is tested first because reading a
    // string as a number would throw.
    if (!it->is_number_integer() || it->get<long long>() <= 0) {
      answer_error(res, 400, "invalid_body", "expires_in_millis must be a positive integer");
      return;
    }
    lifetime = it->get<long long>();
  }
  const CliLogin login = state.start_cli_login(std::chrono::milliseconds(lifetime));
  answer_json(res, 200, {{"polling_code", login.polling_code}, {"login_code", login.login_code}});
}

void poll_cli(State& state, const Request& req, Response& res) {
  if (!check_provider_headers(req, res)) return;
  const auto body = json_object_body(req, res);
  if (!body) return;
  const auto code = body->find("polling_code");
  if (code == body->end() || !code->is_string()) {
    answer_error(res, 400, "invalid_body", "polling_code is required");
    return;
  }
  const PollOutcome outcome = state.poll_cli_login(code->get<std::string>());
  // Only an unknown code becomes an HTTP error. Any other status goes out with 200, so the client
  // has to read the status member to learn how far the login is.
  if (outcome.status == "unknown") {
    answer_error(res, 404, "not_found", "unknown polling code");
    return;
  }
  nlohmann::json answer = {{"status", outcome.status}};
  // The member is left out rather than sent empty, so its presence tells the client that there is
  // a token to take.
  if (!outcome.refresh_token.empty()) answer["refresh_token"] = outcome.refresh_token;
  answer_json(res, 200, answer);
}

void otp_sign_in(State& state, const Request& req, Response& res) {
  if (!check_provider_headers(req, res)) return;
  const auto body = json_object_body(req, res);
  if (!body) return;
  const auto code = body->find("code");
  // A missing code, a code that isn't a string and a wrong code all get the same answer.
  if (code == body->end() || !code->is_string() || *code != State::kSignInCode) {
    answer_error(res, 400, "invalid_code", "Invalid code");
    return;
  }
  // The new session's refresh token is put through the same refresh as in token_refresh to get an
  // access token. That refresh may replace the refresh token when rotation is on, so the answer
  // must carry the one in session, not the one open_session returned.
  const RefreshOutcome session = state.refresh(state.open_session());
  answer_json(res, 200,
              {{"access_token", session.access_token.value_or("")},
               {"refresh_token", session.refresh_token},
               {"is_new_user", false}});
}

void token_refresh(State& state, const Request& req, Response& res) {
  // The type must stand at the very start of the header, while a suffix such as "; charset=utf-8"
  // is accepted. For this type httplib parses the body into the request's parameters, which is
  // where the fields below are read from.
  if (req.get_header_value("content-type").find("application/x-www-form-urlencoded") != 0) {
    answer_error(res, 400, "invalid_request", "expected a form body");
    return;
  }
  if (req.get_param_value("grant_type") != "refresh_token") {
    answer_error(res, 400, "unsupported_grant_type", "only the refresh_token grant is supported");
    return;
  }
  if (req.get_param_value("client_id") != State::kProjectId ||
      req.get_param_value("client_secret") != State::kPublishableKey) {
    answer_error(res, 401, "invalid_client", "unknown client_id or client_secret");
    return;
  }
  const RefreshOutcome outcome = state.refresh(req.get_param_value("refresh_token"));
  // Tested before the access token so that a spent refresh token gets its own 400, apart from the
  // 401 for one that is invalid or revoked.
  if (outcome.already_used) {
    answer_error(res, 400, "invalid_grant", "Refresh token is invalid or was already used");
    return;
  }
  if (!outcome.access_token) {
    answer_error(res, 401, "invalid_grant", "refresh token is invalid or revoked");
    return;
  }
  answer_json(res, 200,
              {{"access_token", *outcome.access_token},
               {"refresh_token", outcome.refresh_token},
               {"token_type", "Bearer"},
               {"expires_in", 3600}});
}

void list_teams(State& state, const Request& req, Response& res) {
  if (!require_provider_user(req, res, state)) return;
  if (req.get_param_value("user_id") != "me") {
    answer_error(res, 400, "invalid_request", "user_id must be me");
    return;
  }
  // Starting from an explicit array makes an empty team list go out as [] instead of null.
  nlohmann::json items = nlohmann::json::array();
  for (const Team& team : state.teams()) {
    items.push_back({{"id", team.id}, {"display_name", team.name}, {"profile_image_url", nullptr}});
  }
  answer_json(res, 200, {{"items", std::move(items)}, {"is_paginated", false}});
}

void end_session(State& state, const Request& req, Response& res) {
  if (!check_provider_headers(req, res)) return;
  const std::string refresh_token = req.get_header_value("x-stack-refresh-token");
  // The order matters: revocation is tried only once the access and refresh tokens are found to
  // match, so a mismatched pair ends no session. A failed revocation gets the same 401.
  if (!state.session_matches(req.get_header_value("x-stack-access-token"), refresh_token) ||
      !state.revoke_session(refresh_token)) {
    answer_error(res, 401, "unauthorized", "session tokens are missing, expired or revoked");
    return;
  }
  answer_json(res, 200, nlohmann::json::object());
}

}  // namespace

void add_provider_routes(Router& router, State& state, const Endpoints&) {
  const std::string p = kProviderPrefix;
  // Adapts the free functions above to httplib's two-argument handlers. The function pointer is
  // copied but state is held by reference, so it must outlive the registered routes.
  const auto bind = [&state](void (*handler)(State&, const Request&, Response&)) {
    return [&state, handler](const Request& req, Response& res) { handler(state, req, res); };
  };
  // This page sits at the root, outside the provider prefix, because public_config_values
  // advertises it as base + "/confirm".
  router.get("/confirm", bind(confirm_page));
  router.post(p + "/auth/cli", bind(start_cli));
  router.post(p + "/auth/cli/poll", bind(poll_cli));
  router.post(p + "/auth/otp/sign-in", bind(otp_sign_in));
  router.post(p + "/auth/oauth/token", bind(token_refresh));
  router.get(p + "/teams", bind(list_teams));
  router.del(p + "/auth/sessions/current", bind(end_session));
}

}  // namespace velmora::devserver
