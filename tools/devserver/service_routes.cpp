// The routing service: public configuration, route sessions, subscriptions, organizations and
// the catalogs the agents read.
#include "devserver/documents.hpp"
#include "devserver/guards.hpp"
#include "devserver/http_answers.hpp"
#include "devserver/router.hpp"

namespace velmora::devserver {
namespace {

using httplib::Request;
using httplib::Response;

// Checks the fields the service needs to route traffic with an uploaded credential.
std::string credential_problem(const nlohmann::json& credential) {
  // Returns the first problem found, in this order of keys, or an empty string if there is none.
  // An empty value counts as missing.
  for (const char* key : {"provider", "accessToken", "refreshToken", "accountId"}) {
    const auto it = credential.find(key);
    if (it == credential.end() || !it->is_string() || it->get<std::string>().empty()) {
      return std::string("credential is missing ") + key;
    }
  }
  // Indexing a const object requires the key to exist, which the loop above has established.
  const auto provider = credential["provider"].get<std::string>();
  if (provider != "codex" && provider != "opencode-go") {
    return "unsupported subscription provider " + provider;
  }
  const auto expires = credential.find("expiresAt");
  // The JSON parser stores whole numbers without a minus sign as unsigned, so 0 and 1700000000
  // pass, while -1, 1.5 and "5" don't.
  if (expires == credential.end() || !expires->is_number_unsigned()) {
    return "credential expiresAt must be a non-negative integer";
  }
  return "";
}

}  // namespace

PublicConfigValues public_config_values(const State& state, const Endpoints& endpoints) {
  PublicConfigValues values;
  values.auth_api_url = endpoints.provider;
  values.project_id = State::kProjectId;
  values.publishable_client_key = State::kPublishableKey;
  values.confirm_url = endpoints.base + "/confirm";
  values.session_url = endpoints.base + "/api/velmora/session";
  // The same option decides whether add_service_routes registers this address, so the
  // configuration doesn't advertise a route that isn't there.
  if (state.options().organizations_url) {
    values.organizations_url = endpoints.base + "/api/velmora/organizations";
  }
  values.openai_base_url = endpoints.openai;
  return values;
}

// The handlers copy endpoints but refer to state, so state must outlive the server's routes. Two
// kinds of proof are in use: require_session for calls made by a signed-in user, require_route for
// calls made with a route token.
void add_service_routes(Router& router, State& state, const Endpoints& endpoints) {
  router.get("/api/cli/config", [&state, endpoints](const Request&, Response& res) {
    answer_json(res, 200, public_config_document(public_config_values(state, endpoints)));
  });

  router.post("/api/velmora/session", [&state, endpoints](const Request& req, Response& res) {
    const auto team = require_session(req, res, state);
    if (!team) return;
    // The token is issued for the team that require_session settled on, and the same id is
    // returned so the client knows which team its traffic belongs to.
    const RouteGrant grant = state.issue_route_token(team->id);
    answer_json(res, 200,
                {{"token", grant.token},
                 {"expiresAt", grant.expires_at},
                 {"openaiBaseUrl", endpoints.openai},
                 {"teamId", team->id}});
  });
  // Lets a client test a route token without changing anything; a refused token ends in
  // require_route, and nothing more is written here.
  router.get("/api/velmora/session", [&state](const Request& req, Response& res) {
    const auto team = require_route(req, res, state);
    if (team) answer_json(res, 200, {{"valid", true}, {"teamId", *team}});
  });
  // Two credentials are needed: the session permits the call, and the route token header names
  // what to revoke. Repeating the call gives 404, since the token is already revoked.
  router.del("/api/velmora/session", [&state](const Request& req, Response& res) {
    if (!require_session(req, res, state)) return;
    if (!state.revoke_route_token(req.get_header_value("x-velmora-route-token"))) {
      answer_error(res, 404, "not_found", "unknown or already revoked route token");
      return;
    }
    answer_json(res, 200, {{"revoked", true}});
  });

  // The option is read once, at registration. When it is off, requests to this path end in the
  // router's 404 fallback.
  if (state.options().organizations_url) {
    router.get("/api/velmora/organizations", [&state](const Request& req, Response& res) {
      if (!require_session(req, res, state)) return;
      nlohmann::json teams = nlohmann::json::array();
      for (const Team& team : state.teams()) {
        teams.push_back({{"id", team.id}, {"name", team.name}, {"role", "member"}});
      }
      answer_json(res, 200, {{"teams", std::move(teams)}});
    });
  }

  // Listing works with a route token, whereas adding or removing a subscription below needs a
  // session.
  router.get("/api/velmora/accounts", [&state](const Request& req, Response& res) {
    const auto team = require_route(req, res, state);
    if (team) answer_json(res, 200, state.account_list(*team));
  });
  router.post("/api/velmora/accounts", [&state](const Request& req, Response& res) {
    const auto team = require_session(req, res, state);
    if (!team) return;
    const auto credential = json_object_body(req, res);
    if (!credential) return;
    // The credential is checked before the state sees it, so a refused upload stores nothing, and
    // the problem text goes to the client as the message.
    if (const std::string problem = credential_problem(*credential); !problem.empty()) {
      answer_error(res, 400, "invalid_credential", problem);
      return;
    }
    const UploadOutcome outcome = state.upload_account(team->id, *credential);
    answer_json(res, 200, {{"id", outcome.id}, {"alreadyExists", outcome.already_exists}});
  });
  // The path is percent-decoded before routing, so an id with an encoded "/" arrives whole.
  router.del(R"(/api/velmora/accounts/(.+))", [&state](const Request& req, Response& res) {
    const auto team = require_session(req, res, state);
    if (!team) return;
    // The group takes everything after the last fixed slash, further slashes included: "a%2Fb" in
    // the request becomes the id "a/b".
    const std::string id = req.matches[1];
    const auto last = state.remove_account(team->id, id);
    // Tests only whether a result is present, which means the id was found. Its value is a
    // separate matter and goes out as lastAccount.
    if (!last) {
      answer_error(res, 404, "not_found", "no subscription with this id");
      return;
    }
    answer_json(res, 200, {{"lastAccount", *last}, {"legacyCleanupPending", false}});
  });

  router.get("/api/velmora/opencode/config",
             [&state, endpoints](const Request& req, Response& res) {
               if (require_route(req, res, state)) {
                 // The document is built for this caller: it gets the model base URL and the
                 // bearer token the request came with.
                 answer_json(res, 200, opencode_config(endpoints.openai, bearer_token(req)));
               }
             });
  router.get("/v1/models", [&state](const Request& req, Response& res) {
    if (!require_route(req, res, state)) return;
    // Only the presence of the parameter counts; its value isn't read, so an empty one passes. The
    // route check comes first, so a caller without a valid token doesn't get this message.
    if (!req.has_param("client_version")) {
      answer_error(res, 400, "invalid_request", "client_version is required");
      return;
    }
    answer_json(res, 200, model_list());
  });
}

}  // namespace velmora::devserver
