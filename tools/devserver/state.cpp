#include "devserver/state.hpp"

#include "devserver/documents.hpp"
#include "devserver/tokens.hpp"

namespace velmora::devserver {
namespace {

constexpr std::chrono::hours kAccessTokenLifetime{1};

std::string text_or(const nlohmann::json& object, const char* key, const std::string& fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

State::State(Options options)
    : options_(std::move(options)), teams_{{"team-7", "Research"}, {"team-9", "Platform"}} {
  reset_locked();
}

CliLogin State::start_cli_login(std::chrono::milliseconds lifetime) {
  std::lock_guard lock(mutex_);
  CliLogin login{random_token("poll_"), random_token("login_", 12)};
  logins_[login.polling_code] = {login.login_code, std::chrono::steady_clock::now() + lifetime};
  return login;
}

bool State::confirm_cli_login(const std::string& login_code) {
  std::lock_guard lock(mutex_);
  for (auto& [polling_code, login] : logins_) {
    if (login.login_code != login_code) continue;
    login.confirmed = true;
    return true;
  }
  return false;
}

// The order of the checks decides the answer: a login already handed out stays "used" even after
// its lifetime, and one confirmed in time but polled too late is "expired".
PollOutcome State::poll_cli_login(const std::string& polling_code) {
  std::unique_lock lock(mutex_);
  const auto it = logins_.find(polling_code);
  if (it == logins_.end()) return {"unknown", ""};
  PendingLogin& login = it->second;
  if (login.used) return {"used", ""};
  if (std::chrono::steady_clock::now() >= login.expires) return {"expired", ""};
  if (!login.confirmed) return {"waiting", ""};
  login.used = true;
  // `open_session` locks the same mutex, so holding it here would deadlock. `used` is already set,
  // so a second poll arriving in the gap gets "used" and no second session.
  lock.unlock();
  return {"success", open_session()};
}

std::string State::open_session() {
  std::lock_guard lock(mutex_);
  std::string refresh_token = random_token("rt_");
  sessions_[refresh_token] = {user_, false};
  return refresh_token;
}

RefreshOutcome State::refresh(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(refresh_token);
  if (it == sessions_.end() || it->second.revoked) return {};
  if (it->second.used) return {std::nullopt, "", true};
  std::string next = refresh_token;
  // With rotation the old entry is kept and flagged, so a second refresh with it reports
  // `already_used`; without rotation the same token is handed back and works again.
  if (options_.rotate_refresh_tokens) {
    it->second.used = true;
    next = random_token("rt_");
    sessions_[next] = {it->second.user, false, false};
  }
  const std::string user = sessions_.at(next).user;
  const auto expires = std::chrono::system_clock::now() + kAccessTokenLifetime;
  std::string access = make_access_token(user, options_.selected_team, expires);
  // Tied to `next`, not to the token passed in: after a rotation, revoking the new refresh token
  // ends this access token, while those issued earlier still depend on the old entry.
  access_tokens_[access] = {user, next, expires};
  return {std::move(access), std::move(next), false};
}

// The caller holds `mutex_` and keeps it while reading the entry with `at`, which cannot throw
// once this has returned true. Revoking a session needs no sweep over its access tokens, since the
// session is looked up on each check.
bool State::access_live_locked(const std::string& access_token) const {
  const auto it = access_tokens_.find(access_token);
  if (it == access_tokens_.end() || std::chrono::system_clock::now() >= it->second.expires) {
    return false;
  }
  const auto session = sessions_.find(it->second.refresh_token);
  return session != sessions_.end() && !session->second.revoked;
}

std::optional<std::string> State::user_of_access_token(const std::string& access_token) const {
  std::lock_guard lock(mutex_);
  if (!access_live_locked(access_token)) return std::nullopt;
  return access_tokens_.at(access_token).user;
}

bool State::session_matches(const std::string& access_token,
                            const std::string& refresh_token) const {
  std::lock_guard lock(mutex_);
  if (!access_live_locked(access_token)) return false;
  const auto session = sessions_.find(refresh_token);
  return session != sessions_.end() && !session->second.revoked &&
         session->second.user == access_tokens_.at(access_token).user;
}

bool State::revoke_session(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(refresh_token);
  if (it == sessions_.end() || it->second.revoked) return false;
  it->second.revoked = true;
  return true;
}

std::optional<Team> State::team(const std::string& id) const {
  for (const Team& team : teams_) {
    if (team.id == id) return team;
  }
  return std::nullopt;
}

RouteGrant State::issue_route_token(const std::string& team_id) {
  std::lock_guard lock(mutex_);
  const auto expires =
      std::chrono::system_clock::now() + std::chrono::seconds(options_.route_token_ttl_seconds);
  RouteGrant grant{random_token("vlr_"), iso8601_utc(expires)};
  route_tokens_[grant.token] = {team_id, expires, false};
  return grant;
}

std::optional<std::string> State::team_of_route_token(const std::string& token) const {
  std::lock_guard lock(mutex_);
  const auto it = route_tokens_.find(token);
  if (it == route_tokens_.end() || it->second.revoked ||
      std::chrono::system_clock::now() >= it->second.expires) {
    return std::nullopt;
  }
  return it->second.team;
}

bool State::revoke_route_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  const auto it = route_tokens_.find(token);
  if (it == route_tokens_.end() || it->second.revoked) return false;
  it->second.revoked = true;
  return true;
}

void State::expire_route_tokens_after_model_requests(int count) {
  std::lock_guard lock(mutex_);
  model_requests_before_expiry_ = count > 0 ? count : -1;
}

void State::note_model_request() {
  {
    std::lock_guard lock(mutex_);
    // Fires on the request after the last one allowed. With a count of 2, the first request leaves
    // 1, the second leaves 0, and the third finds 0, leaves -1 (disarmed) and goes on to expire
    // the tokens.
    if (model_requests_before_expiry_ < 0 || model_requests_before_expiry_-- != 0) return;
  }
  expire_route_tokens();
}

int State::expire_route_tokens() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::system_clock::now();
  int live = 0;
  for (auto& [token, route] : route_tokens_) {
    if (!route.revoked && now < route.expires) ++live;
    // A token is expired once the clock reaches `expires`, so `now` takes effect at once; `min`
    // keeps an earlier expiry from being moved later.
    route.expires = std::min(route.expires, now);
  }
  return live;
}

nlohmann::json State::account_list(const std::string& team_id) const {
  std::lock_guard lock(mutex_);
  nlohmann::json accounts = nlohmann::json::array();
  if (const auto it = accounts_.find(team_id); it != accounts_.end()) {
    for (const StoredAccount& stored : it->second) accounts.push_back(stored.record);
  }
  return {{"accounts", std::move(accounts)}, {"usageAgeSeconds", 12}, {"cacheMaxAgeSeconds", 60}};
}

UploadOutcome State::upload_account(const std::string& team_id, const nlohmann::json& credential) {
  std::lock_guard lock(mutex_);
  const std::string provider = text_or(credential, "provider", "");
  const std::string account_id = text_or(credential, "accountId", "");
  auto& team_accounts = accounts_[team_id];
  for (StoredAccount& stored : team_accounts) {
    // Seeded accounts have a null credential, whose fields would read as ""; without the
    // `is_object` test, an upload lacking both provider and account id would match the first of
    // them.
    if (stored.credential.is_object() && text_or(stored.credential, "provider", "") == provider &&
        text_or(stored.credential, "accountId", "") == account_id) {
      stored.credential = credential;
      stored.record["state"] = "active";
      return {stored.record["id"].get<std::string>(), true};
    }
  }
  const std::string id = "acc-" + std::to_string(next_account_number_++);
  nlohmann::json record = {{"id", id},
                           {"label", text_or(credential, "email", account_id)},
                           {"provider", provider},
                           {"state", "active"},
                           {"usage", nlohmann::json::object()}};
  team_accounts.push_back({std::move(record), credential});
  return {id, false};
}

std::optional<bool> State::remove_account(const std::string& team_id, const std::string& id) {
  std::lock_guard lock(mutex_);
  auto& team_accounts = accounts_[team_id];
  for (auto it = team_accounts.begin(); it != team_accounts.end(); ++it) {
    if (it->record["id"] != id) continue;
    team_accounts.erase(it);
    return team_accounts.empty();
  }
  return std::nullopt;
}

void State::add_injection(Injection injection) {
  std::lock_guard lock(mutex_);
  injections_.push_back(std::move(injection));
}

void State::drop_injections(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  std::erase_if(injections_, [&](const Injection& injection) {
    return injection.method == method && injection.path == path;
  });
}

std::optional<Injection> State::take_injection(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = injections_.begin(); it != injections_.end(); ++it) {
    if ((it->method != "*" && it->method != method) || it->path != path) continue;
    // Copied before the entry may be erased. A count of 2 serves two requests; a count of 0 or
    // less still serves one, as it is tested after the decrement.
    Injection taken = *it;
    if (--it->count <= 0) injections_.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::string LoggedRequest::header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string LoggedRequest::line() const {
  return method + " " + path + (query.empty() ? "" : "?" + query);
}

nlohmann::json LoggedRequest::to_json() const {
  return {
      {"method", method}, {"path", path}, {"query", query}, {"headers", headers}, {"body", body}};
}

void State::log_request(LoggedRequest entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

std::vector<LoggedRequest> State::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

nlohmann::json State::request_log() const {
  nlohmann::json log = nlohmann::json::array();
  // `requests` locks and returns a copy, so the JSON is built without holding the mutex; locking
  // here as well would deadlock.
  for (const LoggedRequest& entry : requests()) log.push_back(entry.to_json());
  return log;
}

void State::clear_request_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void State::reset() {
  std::lock_guard lock(mutex_);
  reset_locked();
}

// The caller holds `mutex_`, except in the constructor, where no other thread can reach the object
// yet. `stopping_` is left alone, so after a shutdown pauses still return at once, reset or not.
void State::reset_locked() {
  logins_.clear();
  sessions_.clear();
  access_tokens_.clear();
  route_tokens_.clear();
  injections_.clear();
  log_.clear();
  accounts_.clear();
  for (nlohmann::json& record : seeded_research_accounts()) {
    accounts_["team-7"].push_back({std::move(record), nullptr});
  }
  next_account_number_ = 1;
  model_requests_before_expiry_ = -1;
}

void State::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // Waiting releases the mutex, so other requests can use the state during the delay. The
  // predicate is tested again after each wakeup, so a spurious one does not cut the delay short.
  stop_signal_.wait_for(lock, delay, [this] { return stopping_; });
}

void State::shut_down() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a thread that has just found it false in `pause` is already waiting
    // when the notification comes and cannot miss it.
    stopping_ = true;
  }
  stop_signal_.notify_all();
}

}  // namespace velmora::devserver
