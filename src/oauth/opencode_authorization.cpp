#include "oauth/opencode_authorization.hpp"

#include <fmt/format.h>

#include "context/command_http.hpp"
#include "oauth/auth_servers.hpp"
#include "oauth/device_flow_answers.hpp"
#include "oauth/outside_request.hpp"
#include "platform/net/http/http_client.hpp"
#include "platform/net/http/status_phrase.hpp"
#include "platform/text/json.hpp"

namespace velmora {
namespace {

using nlohmann::json;

constexpr auto kRequestTimeout = std::chrono::milliseconds(15'000);
constexpr std::string_view kClientId = "opencode-cli";
constexpr std::string_view kStartLabel = "start OpenCode Go authorization";
constexpr std::string_view kPollLabel = "poll OpenCode Go authorization";
constexpr std::string_view kUserLabel = "load OpenCode user";
constexpr std::string_view kOrgsLabel = "load OpenCode organizations";

/// The `id` and a second string member of an object; false unless both are strings.
bool read_pair(const json& value, const char* second, std::string& id, std::string& other) {
  if (!value.is_object()) return false;
  // An empty problem text means the field was read. `id` may already be filled when the second
  // member fails, so the outputs count only when the result is true.
  return read_string_field(value, "id", id).empty() &&
         read_string_field(value, second, other).empty();
}

class OpenCodeFlow {
 public:
  OpenCodeFlow(Context& ctx, std::string base, HttpClient client)
      : ctx_(ctx), base_(std::move(base)), client_(std::move(client)) {}

  Result<DeviceCode> start() {
    auto body =
        request_json(client_, post("/auth/device/code", {{"client_id", kClientId}}), kStartLabel);
    if (!body) return fail(body.error());
    DeviceCode code;
    // The reader's detailed problem is dropped in favour of the general message for an invalid
    // response; `poll` does include the detail for the token.
    if (!read_device_code(*body, code).empty()) return fail(invalid_response(kStartLabel));
    return code;
  }

  Result<DeviceToken> poll(const DeviceCode& code) {
    const auto deadline = ctx_.clock.now() + device_code_lifetime(code.expires_in);
    std::chrono::seconds interval = poll_interval(code.interval);
    const HttpRequest request = post(
        "/auth/device/token", {{"client_id", kClientId},
                               {"device_code", code.device_code},
                               {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
    for (;;) {
      if (ctx_.clock.now() >= deadline) return fail("OpenCode Go authorization timed out");
      ctx_.clock.sleep_for(interval);
      auto response = client_.send(request);
      if (!response) return fail(transport_failure(kPollLabel, response.error()));
      const auto body = parse_json(response->body);
      if (!body) return fail(fmt::format("invalid OpenCode response: {}", kDecodingErrorText));
      if (response->status >= 200 && response->status <= 299) {
        DeviceToken token;
        const std::string problem = read_device_token(*body, token);
        if (!problem.empty()) return fail(fmt::format("invalid OpenCode token: {}", problem));
        return token;
      }
      const auto error = json_read::string_member(*body, "error");
      if (!error) {
        return fail(fmt::format("OpenCode Go authorization failed: HTTP {}",
                                status_with_reason(response->status)));
      }
      const std::string_view text = *error;
      if (text == "authorization_pending") continue;
      if (text == "slow_down") {
        interval = slowed_down(interval);
        continue;
      }
      return fail(fmt::format("OpenCode Go authorization failed: {}", text));
    }
  }

  Result<json> get(std::string_view path, std::string_view access_token, std::string_view label) {
    HttpRequest request;
    request.url = base_ + std::string(path);
    request.headers.emplace_back("authorization", fmt::format("Bearer {}", access_token));
    return request_json(client_, request, label);
  }

  std::string verification_url(const DeviceCode& code) const {
    if (code.verification_uri_complete.starts_with("http")) return code.verification_uri_complete;
    return base_ + code.verification_uri_complete;
  }

 private:
  HttpRequest post(std::string_view path, const json& body) const {
    HttpRequest request;
    request.method = "POST";
    request.url = base_ + std::string(path);
    request.headers.emplace_back("content-type", "application/json");
    request.body = body.dump();
    return request;
  }

  // Held by reference, so the context must outlive the flow object.
  Context& ctx_;
  std::string base_;
  HttpClient client_;
};

/// Ends the wait the observer shows when the flow returns.
struct EndPhase {
  FlowObserver& observer;
  ~EndPhase() { observer.phase_ended(); }
};

}  // namespace

Result<SubscriptionCredential> opencode_authorization(Context& ctx, FlowObserver& observer) {
  auto base = opencode_console_base(ctx.env, ctx.settings);
  if (!base) return fail(base.error());
  observer.phase_started(FlowPhase::StartingOpenCode);
  // Made only after the first phase has started, so a bad base URL returns without ending a wait
  // that was never shown.
  EndPhase end_phase{observer};
  auto client = command_http_client(ctx, kRequestTimeout);
  if (!client) return fail(client.error());
  OpenCodeFlow flow(ctx, *base, std::move(*client));

  auto code = flow.start();
  if (!code) return fail(code.error());
  // Ended by hand so that the page and code are shown with no wait on display. Nothing returns
  // between here and the next start, so `end_phase` still has a wait to end.
  observer.phase_ended();
  const std::string page = flow.verification_url(*code);
  observer.device_code(page, code->user_code);
  ctx.browser.open(page);

  observer.phase_started(FlowPhase::WaitingForOpenCode);
  auto token = flow.poll(*code);
  if (!token) return fail(token.error());

  observer.phase_started(FlowPhase::LoadingOpenCodeAccount);
  auto user = flow.get("/api/user", token->access_token, kUserLabel);
  if (!user) return fail(user.error());
  SubscriptionCredential credential;
  // Writes straight into the credential: the user's `id` becomes the account ID. On failure the
  // half-filled credential is discarded.
  if (!read_pair(*user, "email", credential.account_id, credential.email)) {
    return fail(invalid_response(kUserLabel));
  }
  auto orgs = flow.get("/api/orgs", token->access_token, kOrgsLabel);
  if (!orgs) return fail(orgs.error());
  if (!orgs->is_array()) return fail(invalid_response(kOrgsLabel));
  std::vector<std::pair<std::string, std::string>> organizations;
  for (const json& org : *orgs) {
    std::string id, name;
    // Every entry is checked although only the first is used below, so one malformed organization
    // fails the whole sign-in.
    if (!read_pair(org, "name", id, name)) return fail(invalid_response(kOrgsLabel));
    organizations.emplace_back(std::move(id), std::move(name));
  }

  credential.provider = "opencode-go";
  credential.access_token = std::move(token->access_token);
  credential.refresh_token = std::move(token->refresh_token);
  credential.has_organization_keys = true;
  // An empty list is accepted; the organization fields are then left unset. Otherwise the first
  // one in the server's order is taken.
  if (!organizations.empty()) {
    credential.org_id = organizations.front().first;
    credential.org_name = organizations.front().second;
  }
  // The token's lifetime is passed on as the server sent it; the limits of the device-flow helpers
  // apply only to the code's lifetime and the poll interval.
  credential.expires_at = expiry_after(ctx.clock.wall_ms(), token->expires_in);
  return credential;
}

}  // namespace velmora
