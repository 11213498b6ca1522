/*
 * Runs the two ways of signing in, by browser confirmation and by pasted code, up to the point
 * where the provider hands over a refresh token. Both begin with start_sign_in, which settles the
 * server, the HTTP client and the public configuration, and both talk to the provider through
 * provider_post. The browser flow obtains a login code and a polling code, shows the first in a
 * URL and polls with the second. The code flow exchanges its code in one request. Each ends in
 * complete_sign_in, which does the rest.
 */
#include "control_plane/sign_in.hpp"

#include <chrono>

#include "control_plane/complete_sign_in.hpp"
#include "control_plane/headers.hpp"
#include "control_plane/provider_records.hpp"
#include "control_plane/public_config.hpp"
#include "control_plane/request.hpp"
#include "control_plane/server_selection.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {
namespace {

constexpr std::string_view kSessionLabel = "request velmora session";
constexpr std::chrono::seconds kLoginDeadline{900};
// With the deadline above, at most 450 polls fit, at 0, 2 and so on up to 898 seconds; time spent
// in the requests lowers that number.
constexpr std::chrono::seconds kPollPause{2};

/// What both flows need before they talk to the provider.
struct SignInStart {
  std::string server_url;
  HttpClient client;
  PublicConfig public_config;
};

// The order matters: the configuration can only be fetched once the server is known and the client
// exists. The same client is then kept for the provider requests, and the first failure ends the
// sign-in before the provider is contacted.
Result<SignInStart> start_sign_in(Context& ctx, const std::optional<std::string>& explicit_server) {
  auto server = resolve_server_url(ctx.env, ctx.settings, explicit_server);
  if (!server) return fail(server.error());
  auto client = HttpClient::build(ctx.settings, ctx.env, ctx.settings.request_timeout);
  if (!client) return fail(client.error());
  auto public_config = load_public_config(*client, *server, ctx.settings);
  if (!public_config) return fail(public_config.error());
  return SignInStart{std::move(*server), std::move(*client), std::move(*public_config)};
}

ProviderSettings provider_of(const PublicConfig& public_config) {
  return {public_config.auth.api_url, public_config.auth.project_id,
          public_config.auth.publishable_client_key};
}

/// A JSON POST to the provider with its client headers, read as `T`.
template <class T>
Result<T> provider_post(const SignInStart& start, const Settings& settings, std::string_view path,
                        const nlohmann::json& body,
                        std::optional<T> (*decode)(const nlohmann::json&)) {
  const auto provider = provider_of(start.public_config);
  HttpRequest request;
  request.method = "POST";
  request.url = join_url(provider.api_url, path);
  request.headers = provider_headers(provider);
  request.headers.emplace_back("content-type", "application/json");
  request.body = body.dump();
  // Sent once, without the retry that the configuration request gets, so a POST the provider may
  // already have handled is not repeated.
  auto response = send_request(start.client, request, kSessionLabel);
  if (!response) return fail(response.error());
  return read_result<T>(*response, kSessionLabel, settings, decode);
}

/// The confirmation page with `login_code` appended after any query it already has.
Result<std::string> confirmation_url(std::string_view confirm_url, std::string_view login_code) {
  auto url = parse_url(confirm_url);
  if (!url) return fail("invalid confirmation URL: " + std::string(describe(url.error())));
  const std::string pair = "login_code=" + form_encode(login_code);
  // An empty query is treated like a missing one, which avoids a leading "&". With code "ab", the
  // query "a=1" becomes "a=1&login_code=ab", and no query becomes "login_code=ab". The encoding
  // above keeps a "&" or "=" inside the code from splitting the pair.
  url->query = url->query && !url->query->empty() ? *url->query + "&" + pair : pair;
  return url->href();
}

}  // namespace

Result<void> browser_sign_in(Context& ctx, bool no_browser,
                             const std::optional<std::string>& explicit_server) {
  auto indicator = ProgressIndicator::start(ctx.console, "Starting velmora authorization");
  auto start = start_sign_in(ctx, explicit_server);
  if (!start) return fail(start.error());
  // 900000 milliseconds are the 900 seconds of kLoginDeadline; change the two together, or one
  // side gives up before the other.
  auto cli =
      provider_post<CliStart>(*start, ctx.settings, "/auth/cli",
                              nlohmann::json{{"expires_in_millis", 900000}}, decode_cli_start);
  if (!cli) return fail(cli.error());
  // Stopped before the URL is printed, so that progress output and the URL do not mix.
  indicator.stop();

  auto url = confirmation_url(start->public_config.auth.confirm_url, cli->login_code);
  if (!url) return fail(url.error());
  ctx.console.out("Authorize velmora:\n  " + *url + "\n");
  // The URL has to be visible before the wait begins, since the user may have to open it by hand.
  // If it cannot be written, waiting would be pointless.
  if (auto flushed = ctx.console.flush_out(); !flushed) return fail(flushed.error());
  if (!no_browser) ctx.browser.open(*url);

  indicator = ProgressIndicator::start(ctx.console, "Waiting for velmora authorization");
  // Counted from after the URL is shown, so a slow start does not shorten the user's time. The
  // check runs only before a poll: one sent at 899 seconds and answered at 901 can still succeed.
  const auto deadline = ctx.clock.now() + kLoginDeadline;
  const nlohmann::json poll_body{{"polling_code", cli->polling_code}};
  while (true) {
    if (ctx.clock.now() >= deadline) return fail("velmora login expired");
    auto poll =
        provider_post<CliPoll>(*start, ctx.settings, "/auth/cli/poll", poll_body, decode_cli_poll);
    if (!poll) return fail(poll.error());
    // This is the only status that keeps the loop going; every other one returns below.
    if (poll->status == "waiting") {
      ctx.clock.sleep_for(kPollPause);
      continue;
    }
    if (poll->status == "success") {
      if (!poll->refresh_token) return fail("Authentication succeeded without a refresh token");
      indicator.stop();
      return complete_sign_in(ctx, start->server_url, start->client, start->public_config,
                              *poll->refresh_token);
    }
    // An "expired" from the provider yields the same text as the local deadline above.
    if (poll->status == "expired" || poll->status == "used") {
      return fail("velmora login " + poll->status);
    }
    // The status is unknown text from the provider, so it passes through redact_tokens before it
    // is shown.
    return fail("velmora login returned unexpected status " +
                redact_tokens(poll->status, ctx.settings));
  }
}

// Text that does not parse as a URL is taken to be the code itself. For a URL with the query
// "a=1&code=42&code=7" the result is "42"; a URL without a query has no code and fails.
Result<std::string> sign_in_code_of(std::string_view trimmed_text) {
  auto url = parse_url(trimmed_text);
  if (!url) return std::string(trimmed_text);
  for (auto& [name, value] : parse_form(url->query.value_or(""))) {
    if (name == "code") return std::move(value);
  }
  return fail("the pasted URL does not contain a `code`");
}

Result<void> code_sign_in(Context& ctx, std::string_view code_or_link,
                          const std::optional<std::string>& explicit_server) {
  auto indicator = ProgressIndicator::start(ctx.console, "Exchanging velmora sign-in code");
  auto start = start_sign_in(ctx, explicit_server);
  if (!start) return fail(start.error());
  // The text is examined after the start, so when the server is unusable as well, that error is
  // the one reported.
  const auto trimmed = trim_unicode_whitespace(code_or_link);
  if (trimmed.empty()) return fail("a sign-in code is required");
  auto code = sign_in_code_of(trimmed);
  if (!code) return fail(code.error());
  auto tokens = provider_post<StackTokens>(*start, ctx.settings, "/auth/otp/sign-in",
                                           nlohmann::json{{"code", *code}}, decode_stack_tokens);
  if (!tokens) return fail(tokens.error());
  // The decoder allows this token to be absent, but complete_sign_in cannot begin without it.
  if (!tokens->refresh_token) {
    return fail("Authentication succeeded without returning a refresh token");
  }
  indicator.stop();
  return complete_sign_in(ctx, start->server_url, start->client, start->public_config,
                          *tokens->refresh_token);
}

}  // namespace velmora
