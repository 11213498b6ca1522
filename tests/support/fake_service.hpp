/*
 * Runs a loopback HTTP server that plays both the routing service and its sign-in provider for
 * client tests. Each registered route goes through one wrapper, which records the request and then
 * sends either a canned answer queued by the test or the route's normal reply. The normal replies
 * are fixed or built from the public fields, which no lock guards, so tests set them before making
 * calls. The request log and the canned answers are shared with the server's handlers and are
 * guarded by a mutex.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "support/jwt.hpp"
#include "support/loopback_server.hpp"

namespace velmora::testing {

/// One request as the fake service saw it.
struct SeenRequest {
  std::string method;
  // Kept as sent, so percent-encoding is still in place.
  std::string path;  ///< with its query
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::chrono::steady_clock::time_point arrived;

  std::string header(const std::string& name) const {
    // The lookup is case-sensitive, unlike HTTP itself: a header recorded as "Content-Type" is not
    // found as "content-type". A missing header and an empty one both give "".
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

/// A canned answer that replaces the normal one.
struct CannedAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

/// The routing service and its sign-in provider in one loopback server, with just enough state
/// for the client's calls: provider under /provider, service under /api. Any answer can be
/// replaced per "METHOD /path" (without the query), and every request is recorded.
class FakeService {
 public:
  FakeService() {
    // Routes are registered before the server starts, so the first request already finds them.
    routes();
    loop_.start();
  }

  // Handlers use `this`, and the log, the map and the mutex are destroyed before `loop_`, so the
  // server has to stop before any member goes away.
  ~FakeService() { loop_.stop(); }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string url() const { return loop_.url(); }

  /// Answers `key` ("METHOD /path") with the given answers in turn; the last one repeats.
  void answer(const std::string& key, std::vector<CannedAnswer> answers) {
    std::lock_guard lock(mutex_);
    // Replaces whatever was still queued for `key`. With answers 500 and 200 the first request
    // gets 500 and all later ones 200; an empty list brings the normal handler back.
    canned_[key] = std::deque<CannedAnswer>(answers.begin(), answers.end());
  }
  void answer(const std::string& key, int status, std::string body = "{}") {
    answer(key, {CannedAnswer{status, std::move(body)}});
  }

  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  /// "METHOD /path" of every request, in order.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    // `requests()` takes the lock and returns a copy, so this method must not hold the mutex
    // itself. The lines include the query, while the keys given to `answer()` do not.
    for (const auto& seen : requests()) lines.push_back(seen.method + " " + seen.path);
    return lines;
  }
  void clear_requests() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

  /// A signed-in record for this service.
  Config signed_in_config() const {
    // The ids and keys match what the config, teams and organization routes send. The route
    // token's expiry is in the past and its base URL differs from what the routes hand out, so a
    // test can tell a kept value from a renewed one.
    Config config;
    config.apiUrl = url() + "/";
    config.stackApiUrl = url() + "/provider";
    config.stackProjectId = "proj-1";
    config.stackPublishableClientKey = "pck-1";
    config.stackAccessToken = "old-access";
    config.stackRefreshToken = "refresh-old";
    config.teamId = "team-a";
    config.teamName = "Team A";
    config.routeToken = "vlr_old";
    config.routeTokenExpiresAt = "2020-01-01T00:00:00Z";
    config.openaiBaseUrl = "http://127.0.0.1:1/old";
    return config;
  }

  // State the routes answer with; set before the calls under test.
  nlohmann::json teams = nlohmann::json::array({{{"id", "team-a"}, {"display_name", "Team A"}}});
  // The claims put into each access token the token route issues.
  nlohmann::json access_claims = nlohmann::json::object();
  bool rotate_refresh_token = true;
  // When false, the config answer leaves the key out instead of sending an empty URL.
  bool with_organizations_url = true;
  std::string session_base_url;  ///< the route session's openaiBaseUrl
  nlohmann::json organizations = nlohmann::json::array(
      {{{"id", "team-a"}, {"name", "Team A"}}, {{"id", "team-b"}, {"name", "Team B"}}});
  // Sent as the whole response body, so a replacement must keep the outer "accounts" key; `teams`
  // and `organizations` are bare lists that their routes wrap.
  nlohmann::json accounts = {{"accounts", nlohmann::json::array()}};

 private:
  /// Registers a route that records the request and answers with a canned answer when one is
  /// waiting for "METHOD path", else with `handler`.
  void on(const std::string& method, const std::string& pattern, httplib::Server::Handler handler) {
    // Only requests that match a registered route get here; a path without one is neither recorded
    // nor given a canned answer. `handler` is captured by copy because the wrapper outlives this
    // call.
    auto wrapped = [this, handler](const httplib::Request& req, httplib::Response& res) {
      std::optional<CannedAnswer> canned;
      {
        // The lock covers only the recording and the choice of answer. Handlers and delays run
        // after it is released, so a slow answer does not block other requests or a test reading
        // the log, and the request is already listed while its answer is pending.
        std::lock_guard lock(mutex_);
        SeenRequest seen{req.method, req.target, {}, req.body, std::chrono::steady_clock::now()};
        for (const auto& [name, value] : req.headers) seen.headers.emplace(name, value);
        seen_.push_back(std::move(seen));
        // The key uses the decoded path without the query, whereas the record above keeps the raw
        // target.
        auto found = canned_.find(req.method + " " + req.path);
        if (found != canned_.end() && !found->second.empty()) {
          canned = found->second.front();
          // The last answer stays in the queue, which is what makes it repeat.
          if (found->second.size() > 1) found->second.pop_front();
        }
      }
      if (!canned) return handler(req, res);
      if (canned->delay.count() > 0) std::this_thread::sleep_for(canned->delay);
      res.status = canned->status;
      res.set_content(canned->body, "application/json");
    };
    auto& server = loop_.server;
    // Other method names register nothing, so a route for a new method needs a line here.
    if (method == "GET") server.Get(pattern, wrapped);
    if (method == "POST") server.Post(pattern, wrapped);
    if (method == "DELETE") server.Delete(pattern, wrapped);
  }

  void routes() {
    on("GET", "/api/cli/config", [this](const httplib::Request&, httplib::Response& res) {
      nlohmann::json velmora{{"sessionUrl", url() + "/api/velmora/route-session"},
                             {"openaiBaseUrl", url() + "/public-openai"}};
      if (with_organizations_url) velmora["organizationsUrl"] = url() + "/api/velmora/orgs";
      // The provider URL ends in a slash and the confirm URL already has a query, so a client must
      // join paths without doubling the slash and add parameters with "&".
      nlohmann::json config{{"version", 3},
                            {"auth",
                             {{"apiUrl", url() + "/provider/"},
                              {"projectId", "proj-1"},
                              {"publishableClientKey", "pck-1"},
                              {"confirmUrl", url() + "/confirm?from=cli"}}},
                            {"velmora", velmora}};
      res.set_content(config.dump(), "application/json");
    });
    on("POST", "/provider/auth/cli", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"polling_code":"poll-1","login_code":"login 1"})", "application/json");
    });
    // The first poll already reports success, so a test of a longer wait needs canned answers for
    // this route. Both this and the one-time code sign-in hand out "refresh-0".
    on("POST", "/provider/auth/cli/poll", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status":"success","refresh_token":"refresh-0"})", "application/json");
    });
    on("POST", "/provider/auth/otp/sign-in", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"access_token":"unused","refresh_token":"refresh-0"})",
                      "application/json");
    });
    on("POST", "/provider/auth/oauth/token",
       [this](const httplib::Request&, httplib::Response& res) {
         // The request is not examined, so any refresh token is accepted. Without rotation the
         // field is absent and the client has only its earlier refresh token to go on with.
         nlohmann::json tokens{{"access_token", make_jwt(access_claims)}};
         if (rotate_refresh_token) tokens["refresh_token"] = "refresh-new";
         res.set_content(tokens.dump(), "application/json");
       });
    on("GET", "/provider/teams", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(nlohmann::json{{"items", teams}}.dump(), "application/json");
    });
    on("POST", "/api/velmora/route-session",
       [this](const httplib::Request& req, httplib::Response& res) {
         // The token names the team the client asked for: header "team-b" gives "vlr_team-b", and
         // a missing header gives just "vlr_".
         nlohmann::json session{{"token", "vlr_" + req.get_header_value("x-orvane-team-id")},
                                {"expiresAt", "2030-01-01T00:00:00Z"},
                                {"openaiBaseUrl", session_base_url}};
         res.set_content(session.dump(), "application/json");
       });
    on("GET", "/api/velmora/session", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true})", "application/json");
    });
    on("GET", "/api/velmora/accounts", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(accounts.dump(), "application/json");
    });
    // Adding or removing an account does not touch `accounts`; a test that expects the list to
    // change must set the field or queue answers for the GET.
    on("POST", "/api/velmora/accounts", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"alreadyExists":false})", "application/json");
    });
    // The pattern needs at least one character after the slash, so the bare collection path does
    // not match.
    on("DELETE", R"(/api/velmora/accounts/(.+))",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content(R"({"lastAccount":false})", "application/json");
       });
    on("GET", "/api/velmora/orgs", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(nlohmann::json{{"teams", organizations}}.dump(), "application/json");
    });
    // Signing out changes no state here: later calls are still answered as before, and tests see
    // the sign-out only in the request log.
    on("DELETE", "/api/velmora/session", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    on("DELETE", "/provider/auth/sessions/current",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content("{}", "application/json");
       });
  }

  LoopbackServer loop_;
  // Mutable so that the const readers of the log can lock it.
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  // Keyed by "METHOD /path"; a queue that has held an answer never runs empty by being served.
  std::map<std::string, std::deque<CannedAnswer>> canned_;
};

}  // namespace velmora::testing
