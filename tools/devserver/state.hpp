#pragma once

// The stand-in's state: teams, provider sessions, route tokens and accounts.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "devserver/options.hpp"

namespace velmora::devserver {

/// A team (the service calls it an organization) of the sign-in provider.
struct Team {
  std::string id;
  std::string name;
};

/// The codes of one terminal sign-in.
struct CliLogin {
  std::string polling_code;
  std::string login_code;
};

/// What a poll of a terminal sign-in found: "waiting", "success" (with the refresh token of the
/// new session), "expired", "used", or "unknown" for a polling code never issued.
struct PollOutcome {
  std::string status;
  std::string refresh_token;
};

/// What a provider token refresh gave: a fresh access token and the refresh token to use next
/// (a new one when tokens rotate), or nothing with `already_used` telling why.
struct RefreshOutcome {
  std::optional<std::string> access_token;
  std::string refresh_token;
  bool already_used = false;
};

/// A route token just issued.
struct RouteGrant {
  std::string token;
  std::string expires_at;  ///< ISO 8601 UTC
};

/// The answer to a subscription upload.
struct UploadOutcome {
  std::string id;
  bool already_exists = false;
};

/// A scripted answer (or delay) for the next matching requests.
struct Injection {
  std::string method;  ///< "*" matches every method
  std::string path;    ///< compared with the request path, without the query
  int status = 0;      ///< 0: only delay, then answer normally
  std::string body;
  std::string content_type = "application/json";
  int count = 1;
  int delay_ms = 0;
  std::string fault;     ///< a transport fault to play instead of an answer (faults.hpp)
  std::string location;  ///< where the "redirect" fault sends the client
};

/// One request as the stand-in saw it.
struct LoggedRequest {
  std::string method;
  std::string path;                            ///< as sent, without the query
  std::string query;                           ///< after the "?", or ""
  std::map<std::string, std::string> headers;  ///< the headers worth seeing that were present
  std::string body;
  std::chrono::steady_clock::time_point arrived;

  /// The value of the logged header `name` (lower case), or "".
  std::string header(const std::string& name) const;
  /// "METHOD /path", with "?query" when there is one.
  std::string line() const;
  /// The entry of the admin request log: method, path, query, headers and body.
  nlohmann::json to_json() const;
};

/// The in-memory world of the stand-in service: one user, two teams, provider sessions, route
/// tokens, the teams' subscriptions, scripted failures and the request log. Every member
/// function is safe to call from several server threads at once.
class State {
 public:
  explicit State(Options options);

  const Options& options() const { return options_; }
  /// The project identifier and publishable key that provider calls must carry.
  static constexpr const char* kProjectId = "velmora-dev-project";
  static constexpr const char* kPublishableKey = "pck_velmora_dev_publishable";
  /// The one sign-in code that always works.
  static constexpr const char* kSignInCode = "demo";

  /// Starts a terminal sign-in that lives for `lifetime`.
  CliLogin start_cli_login(std::chrono::milliseconds lifetime);
  /// Marks the sign-in with `login_code` as confirmed in the browser; false for an unknown code.
  bool confirm_cli_login(const std::string& login_code);
  /// Polls the sign-in with `polling_code`; a success hands out its session once, then "used".
  PollOutcome poll_cli_login(const std::string& polling_code);
  /// Opens a new provider session for the user; returns its refresh token.
  std::string open_session();
  /// A fresh access token for the session of `refresh_token`; none when it is unknown, revoked,
  /// or (with rotation) already used once.
  RefreshOutcome refresh(const std::string& refresh_token);
  /// The user of a live access token.
  std::optional<std::string> user_of_access_token(const std::string& access_token) const;
  /// True when `refresh_token` is a live session of the user of `access_token`.
  bool session_matches(const std::string& access_token, const std::string& refresh_token) const;
  /// Ends the session of `refresh_token` and its access tokens; false when it is unknown.
  bool revoke_session(const std::string& refresh_token);

  /// The user's teams, in the provider's order.
  const std::vector<Team>& teams() const { return teams_; }
  /// The team with `id`, if the user belongs to it.
  std::optional<Team> team(const std::string& id) const;

  /// Issues a route token for `team_id`.
  RouteGrant issue_route_token(const std::string& team_id);
  /// The team of a route token that is neither expired nor revoked.
  std::optional<std::string> team_of_route_token(const std::string& token) const;
  /// Revokes a route token; false when it was never issued or is already revoked.
  bool revoke_route_token(const std::string& token);
  /// Makes every route token issued so far expired; returns how many were still live.
  int expire_route_tokens();
  /// Once `count` more model requests have arrived, makes every route token issued until then
  /// expired as the next one arrives, so that it is refused (0 disarms): a token dies between
  /// two model requests of one agent session, however the agent overlaps them.
  void expire_route_tokens_after_model_requests(int count);
  /// Counts one arriving model request towards `expire_route_tokens_after_model_requests`;
  /// called before its route token is looked at.
  void note_model_request();

  /// The account-list document of `team_id`.
  nlohmann::json account_list(const std::string& team_id) const;
  /// Stores an uploaded subscription credential; the same provider and account id replace it.
  UploadOutcome upload_account(const std::string& team_id, const nlohmann::json& credential);
  /// Removes the subscription `id` of `team_id`; nothing when there is none. The boolean tells
  /// whether it was the team's last one.
  std::optional<bool> remove_account(const std::string& team_id, const std::string& id);

  /// Adds a scripted answer.
  void add_injection(Injection injection);
  /// Drops the injections still waiting for exactly `method` and `path`.
  void drop_injections(const std::string& method, const std::string& path);
  /// Takes one use of the first injection matching the request, if any.
  std::optional<Injection> take_injection(const std::string& method, const std::string& path);
  /// Appends one entry to the request log.
  void log_request(LoggedRequest entry);
  /// The request log, oldest first.
  std::vector<LoggedRequest> requests() const;
  /// The request log as the admin endpoint shows it, oldest first.
  nlohmann::json request_log() const;
  void clear_request_log();

  /// Back to the state at start: no sessions or route tokens, the seeded subscriptions, no
  /// injections and an empty log.
  void reset();

  /// Sleeps for `delay` unless the server is shutting down first.
  void pause(std::chrono::milliseconds delay);
  /// Wakes every pause; later pauses return at once.
  void shut_down();

 private:
  struct Session {
    std::string user;
    bool revoked = false;
    bool used = false;  ///< replaced by a rotation; its access tokens stay valid
  };
  struct AccessToken {
    std::string user;
    std::string refresh_token;
    std::chrono::system_clock::time_point expires;
  };
  struct PendingLogin {
    std::string login_code;
    std::chrono::steady_clock::time_point expires;
    bool confirmed = false;
    bool used = false;
  };
  struct RouteToken {
    std::string team;
    std::chrono::system_clock::time_point expires;
    bool revoked = false;
  };
  struct StoredAccount {
    nlohmann::json record;      ///< what the account list shows
    nlohmann::json credential;  ///< what was uploaded (null for seeded ones)
  };

  void reset_locked();
  bool access_live_locked(const std::string& access_token) const;

  const Options options_;
  const std::vector<Team> teams_;
  const std::string user_ = "user-dev-1";
  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::map<std::string, PendingLogin> logins_;  // by polling code
  std::map<std::string, Session> sessions_;     // by refresh token
  std::map<std::string, AccessToken> access_tokens_;
  std::map<std::string, RouteToken> route_tokens_;
  std::map<std::string, std::vector<StoredAccount>> accounts_;  // by team id
  long long next_account_number_ = 1;
  int model_requests_before_expiry_ = -1;  // -1: not armed
  std::vector<Injection> injections_;
  std::vector<LoggedRequest> log_;
};

}  // namespace velmora::devserver
