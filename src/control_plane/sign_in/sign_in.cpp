#include "control_plane/sign_in/sign_in.hpp"

#include <chrono>

#include "control_plane/provider/provider_teams.hpp"
#include "control_plane/records/provider_records.hpp"
#include "control_plane/requests/headers.hpp"
#include "control_plane/requests/public_config.hpp"
#include "control_plane/requests/request.hpp"
#include "control_plane/requests/server_selection.hpp"
#include "control_plane/sign_in/complete_sign_in.hpp"
#include "platform/net/url/url.hpp"
#include "platform/text/json.hpp"
#include "platform/text/redaction.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

constexpr std::string_view kSessionLabel = "request velmora session";
// Equals the 900000 milliseconds that `browser_sign_in` asks the provider for, so change the two
// together.
constexpr std::chrono::seconds kLoginDeadline{900};
constexpr std::chrono::seconds kPollPause{2};

/// What both flows need before they talk to the provider.
struct SignInStart {
  std::string server_url;
  HttpClient client;
  PublicConfig public_config;
};

Result<SignInStart> start_sign_in(Context& ctx, const std::optional<std::string>& explicit_server) {
  auto server = resolve_server_url(ctx.env, ctx.settings, explicit_server);
  if (!server) return fail(server.error());
  auto client = command_http_client(ctx);
  if (!client) return fail(client.error());
  auto public_config = load_public_config(*client, *server, ctx.settings);
  if (!public_config) return fail(public_config.error());
  return SignInStart{std::move(*server), std::move(*client), std::move(*public_config)};
}

/// A JSON POST to the provider with its client headers, read as `T`.
template <class T>
Result<T> provider_post(const SignInStart& start, const Settings& settings, std::string_view path,
                        const nlohmann::json& body,
                        std::optional<T> (*decode)(const nlohmann::json&)) {
  const auto provider = provider_settings_of(start.public_config);
  HttpRequest request;
  request.method = "POST";
  request.url = join_url(provider.api_url, path);
  // No access token is passed, because both flows post here before they have one to use.
  request.headers = provider_headers(provider);
  request.headers.emplace_back("content-type", "application/json");
  auto text = encode_json(body, "encode velmora sign-in request");
  if (!text) return fail(text.error());
  request.body = std::move(*text);
  return request_result<T>(start.client, request, kSessionLabel, settings, decode);
}

/// The confirmation page with `login_code` appended after any query it already has.
Result<std::string> confirmation_url(std::string_view confirm_url, std::string_view login_code) {
  auto url = parse_url(confirm_url);
  if (!url) return fail("invalid confirmation URL: " + std::string(describe(url.error())));
  const std::string pair = "login_code=" + form_encode(login_code);
  // An empty query counts as none, so no stray `&` leads the result: the query `a=1` with the code
  // `K7` becomes `a=1&login_code=K7`, while an empty one becomes `login_code=K7`.
  url->query = url->query && !url->query->empty() ? *url->query + "&" + pair : pair;
  return url->href();
}

}  // namespace

Result<Config> browser_sign_in(Context& ctx, FlowObserver& observer,
                               const std::optional<std::string>& explicit_server) {
  observer.phase_started(FlowPhase::StartingSignIn);
  auto start = start_sign_in(ctx, explicit_server);
  if (!start) return fail(start.error());
  auto cli =
      provider_post<CliStart>(*start, ctx.settings, "/auth/cli",
                              nlohmann::json{{"expires_in_millis", 900000}}, decode_cli_start);
  if (!cli) return fail(cli.error());
  auto url = confirmation_url(start->public_config.auth.confirm_url, cli->login_code);
  if (!url) return fail(url.error());
  if (auto shown = observer.sign_in_confirmation(*url); !shown) return fail(shown.error());

  observer.phase_started(FlowPhase::WaitingForSignIn);
  const auto deadline = ctx.clock.now() + kLoginDeadline;
  const nlohmann::json poll_body{{"polling_code", cli->polling_code}};
  while (true) {
    if (ctx.clock.now() >= deadline) return fail("velmora login expired");
    auto poll =
        provider_post<CliPoll>(*start, ctx.settings, "/auth/cli/poll", poll_body, decode_cli_poll);
    if (!poll) return fail(poll.error());
    if (poll->status == "waiting") {
      ctx.clock.sleep_for(kPollPause);
      continue;
    }
    if (poll->status == "success") {
      if (!poll->refresh_token) return fail("Authentication succeeded without a refresh token");
      return complete_sign_in(ctx, observer, start->server_url, start->client, start->public_config,
                              *poll->refresh_token);
    }
    if (poll->status == "expired" || poll->status == "used") {
      return fail("velmora login " + poll->status);
    }
    return fail("velmora login returned unexpected status " +
                redact_tokens(poll->status, ctx.settings.token_prefixes));
  }
}

Result<std::string> sign_in_code_of(std::string_view trimmed_text) {
  auto url = parse_url(trimmed_text);
  // Text that does not parse as a URL is taken to be the code itself and passes unchanged.
  if (!url) return std::string(trimmed_text);
  // The first match wins: `code=12&code=34` yields `12`. A URL without the parameter fails below,
  // so that the link itself is not sent as a code.
  for (auto& [name, value] : parse_form(url->query.value_or(""))) {
    if (name == "code") return std::move(value);
  }
  return fail("the pasted URL does not contain a `code`");
}

Result<Config> code_sign_in(Context& ctx, FlowObserver& observer, std::string_view code_or_link,
                            const std::optional<std::string>& explicit_server) {
  observer.phase_started(FlowPhase::ExchangingSignInCode);
  auto start = start_sign_in(ctx, explicit_server);
  if (!start) return fail(start.error());
  const auto trimmed = trim_unicode_whitespace(code_or_link);
  if (trimmed.empty()) return fail("a sign-in code is required");
  auto code = sign_in_code_of(trimmed);
  if (!code) return fail(code.error());
  auto tokens = provider_post<StackTokens>(*start, ctx.settings, "/auth/otp/sign-in",
                                           nlohmann::json{{"code", *code}}, decode_stack_tokens);
  if (!tokens) return fail(tokens.error());
  if (!tokens->refresh_token) {
    return fail("Authentication succeeded without returning a refresh token");
  }
  return complete_sign_in(ctx, observer, start->server_url, start->client, start->public_config,
                          *tokens->refresh_token);
}

}  // namespace velmora
