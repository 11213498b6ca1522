#include "oauth/openai_authorization.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>

#include "context/command_http.hpp"
#include "oauth/auth_servers.hpp"
#include "oauth/outside_request.hpp"
#include "oauth/pkce.hpp"
#include "platform/net/http/http_client.hpp"
#include "platform/net/loopback/loopback_server.hpp"
#include "platform/net/url/url.hpp"
#include "platform/text/json.hpp"
#include "platform/text/text.hpp"
#include "platform/text/token_payload.hpp"

namespace velmora {
namespace {

using std::chrono::milliseconds;

constexpr auto kCallbackDeadline = std::chrono::seconds(300);
constexpr auto kLongestWait = milliseconds(1000);
// While the terminal is read too, each of the two waits takes this long at most in turn.
constexpr auto kSharedWait = milliseconds(100);
constexpr std::string_view kCallbackPath = "/auth/callback";

/// The address the authorization server sends the browser back to, on the port listened on.
std::string callback_address(std::uint16_t port) {
  return fmt::format("http://localhost:{}{}", port, kCallbackPath);
}
constexpr auto kRequestTimeout = milliseconds(15'000);
constexpr std::string_view kExchangeLabel = "exchange OpenAI authorization";
constexpr std::string_view kPageType = "text/html; charset=utf-8";

// The message goes into the HTML without escaping, so it must stay a fixed text, as it is at each
// call; error text sent by the server goes into the returned failure instead.
std::string callback_page(std::string_view message) {
  return fmt::format("<!doctype html><meta charset=utf-8><title>velmora</title><body><p>{}</p>",
                     message);
}

/// Ends any wait the observer shows when the flow returns, on every path.
class PhaseGuard {
 public:
  explicit PhaseGuard(FlowObserver& observer) : observer_(observer) {}
  ~PhaseGuard() {
    if (shown_) observer_.phase_ended();
  }
  PhaseGuard(const PhaseGuard&) = delete;
  PhaseGuard& operator=(const PhaseGuard&) = delete;
  // May directly follow another start, because a new phase replaces the one shown; a single end
  // then closes both.
  void start(FlowPhase phase) {
    observer_.phase_started(phase);
    shown_ = true;
  }
  // Clearing the flag keeps the destructor from reporting the same end a second time.
  void end() {
    if (shown_) observer_.phase_ended();
    shown_ = false;
  }

 private:
  FlowObserver& observer_;
  bool shown_ = false;
};

Result<std::unique_ptr<LoopbackServer>> start_callback_server(std::array<std::uint16_t, 2> ports) {
  auto first = LoopbackServer::listen(ports[0]);
  if (first) return std::move(*first);
  auto second = LoopbackServer::listen(ports[1]);
  if (second) return std::move(*second);
  return fail(fmt::format("start OAuth callback on the official Codex ports {} or {}: {}", ports[0],
                          ports[1], second.error()));
}

/// The query pairs of the callback, the last value winning for a repeated name.
std::map<std::string, std::string> query_map(const Url& url) {
  std::map<std::string, std::string> values;
  // A URL without a query gives an empty map, which the caller then refuses for lack of a state.
  for (auto& [name, value] : parse_form(url.query.value_or(""))) values[name] = std::move(value);
  return values;
}

/// Shows the browser that came to the callback address its page, with a status. An address
/// pasted into the terminal shows nothing.
using CallbackAnswer = std::function<void(int status, std::string_view page)>;

/// The authorization code of the callback address `url`, after the checks of the state, of
/// `error` and of `code` in this order; `answer` gets the page the browser is shown. Without a
/// code there is no page: a request then gets an empty 500 as it goes.
Result<std::string> callback_code(const Url& url, std::string_view state,
                                  const CallbackAnswer& answer) {
  const auto values = query_map(url);
  const auto received_state = values.find("state");
  if (received_state == values.end() || !constant_time_equal(received_state->second, state)) {
    answer(400, callback_page("Invalid OAuth state"));
    return fail("OpenAI returned an invalid OAuth state");
  }
  if (const auto error = values.find("error"); error != values.end()) {
    answer(400, callback_page("Authorization failed"));
    return fail(fmt::format("OpenAI authorization failed: {}", error->second));
  }
  const auto code = values.find("code");
  if (code == values.end()) return fail("OpenAI returned no authorization code");
  answer(200, callback_page("velmora is authorized. You can close this tab."));
  return code->second;
}

/// The callback address in a line typed or pasted while the flow waits: an absolute http(s)
/// URL whose path is the callback's, whatever its host and port, once white space and the
/// markers a terminal puts round a paste are taken off. Nothing for any other line.
std::optional<Url> pasted_callback(std::string_view line) {
  constexpr std::string_view kPasteStart = "\x1b[200~";
  constexpr std::string_view kPasteEnd = "\x1b[201~";
  for (std::size_t before = 0; before != line.size();) {
    before = line.size();
    line = trim_unicode_whitespace(line);
    if (line.starts_with(kPasteStart)) line.remove_prefix(kPasteStart.size());
    if (line.ends_with(kPasteEnd)) line.remove_suffix(kPasteEnd.size());
  }
  auto url = parse_url(line);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  if (url->path != kCallbackPath) return std::nullopt;
  return std::move(*url);
}

/// How the wait for the callback reads the terminal and watches the session that started it.
struct CallbackWait {
  /// The address the browser ends on can be typed in on standard input.
  bool read_terminal = false;
  /// The wait ends once the session that started the command is gone (`connection_lost`).
  bool watch_connection = false;
  /// What the callback address begins with, for the answer to a line that is not it.
  std::string callback_address;
};

/// Waits for the browser's request to the callback path, or for its address typed into the
/// terminal on standard input when `wait.read_terminal`, and returns its authorization code.
/// The terminal is read only while the wait lasts, and no longer once it fails or ends; any
/// other line typed is answered through `observer` and the wait goes on.
Result<std::string> wait_for_code(Context& ctx, FlowObserver& observer, LoopbackServer& server,
                                  std::string_view state, CallbackWait wait) {
  const auto deadline = ctx.clock.now() + kCallbackDeadline;
  const auto time_left = [&] {
    return std::chrono::duration_cast<milliseconds>(deadline - ctx.clock.now());
  };
  bool& read_terminal = wait.read_terminal;
  for (;;) {
    if (time_left().count() <= 0) return fail("OpenAI authorization timed out");
    // Nobody is left to open the address or to paste it, and the port would stay taken.
    if (wait.watch_connection && ctx.console.connection_lost()) {
      return fail("the session that started the OpenAI authorization is gone");
    }
    if (read_terminal) {
      auto typed =
          ctx.console.read_line_within(std::clamp(time_left(), milliseconds(0), kSharedWait));
      if (!typed || typed->kind == WaitedLine::Kind::Ended) {
        // Standard input is gone; the browser may still come back.
        read_terminal = false;
      } else if (typed->kind == WaitedLine::Kind::Line) {
        if (const auto url = pasted_callback(typed->line)) {
          return callback_code(*url, state, [](int, std::string_view) {});
        }
        if (!trim_unicode_whitespace(typed->line).empty()) {
          observer.pasted_line_ignored(wait.callback_address);
        }
      }
      if (time_left().count() <= 0) continue;
    }
    const auto slice = read_terminal ? kSharedWait : kLongestWait;
    auto next = server.next_request(ctx.clock, std::min(time_left(), slice));
    if (!next) return fail(fmt::format("receive OAuth callback: {}", next.error()));
    if (!*next) continue;
    LoopbackRequest request = std::move(**next);
    const auto url = parse_url("http://localhost" + request.target());
    if (!url) return fail(fmt::format("invalid OAuth callback: {}", describe(url.error())));
    if (url->path != kCallbackPath) {
      request.respond(404, "", "");
      continue;
    }
    return callback_code(*url, state, [&request](int status, std::string_view page) {
      request.respond(status, kPageType, page);
    });
  }
}

/// The token exchange's answer, once its shape is checked.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::string id_token;
  std::optional<std::uint64_t> expires_in;
};

std::optional<TokenResponse> read_token_response(const nlohmann::json& body) {
  auto access = json_read::string_at(body, "access_token");
  auto refresh = json_read::string_at(body, "refresh_token");
  auto id = json_read::string_at(body, "id_token");
  if (!access || !refresh || !id) return std::nullopt;
  TokenResponse tokens{std::move(*access), std::move(*refresh), std::move(*id), std::nullopt};
  if (const nlohmann::json* expires = json_read::member(body, "expires_in")) {
    // A lifetime is a whole number of seconds, written without a sign.
    if (!expires->is_number_unsigned()) return std::nullopt;
    tokens.expires_in = expires->get<std::uint64_t>();
  }
  return tokens;
}

Result<TokenResponse> exchange_code(Context& ctx, std::string_view base, std::string_view code,
                                    std::string_view redirect_uri, std::string_view verifier) {
  auto client = command_http_client(ctx, kRequestTimeout);
  if (!client) return fail(client.error());
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(base) + "/oauth/token";
  request.headers.emplace_back("content-type", "application/x-www-form-urlencoded");
  // The server checks `redirect_uri` against the one in the authorization URL and `code_verifier`
  // against the challenge sent there, so both must come from the same run of the flow.
  request.body = serialize_form({
      {"grant_type", "authorization_code"},
      {"code", std::string(code)},
      {"redirect_uri", std::string(redirect_uri)},
      {"client_id", ctx.settings.codex_client_id},
      {"code_verifier", std::string(verifier)},
  });
  auto body = request_json(*client, request, kExchangeLabel);
  if (!body) return fail(body.error());
  auto tokens = read_token_response(*body);
  if (!tokens) return fail(invalid_response(kExchangeLabel));
  return std::move(*tokens);
}

}  // namespace

std::optional<std::string> openai_account_id(const nlohmann::json& claims,
                                             std::string_view namespace_claim) {
  // A top-level account ID hides the namespaced one even when it is not a string.
  const nlohmann::json* taken = json_read::member(claims, "chatgpt_account_id");
  if (taken == nullptr) {
    if (const nlohmann::json* space = json_read::member(claims, namespace_claim)) {
      taken = json_read::member(*space, "chatgpt_account_id");
    }
  }
  if (taken != nullptr) {
    if (const auto id = json_read::string(*taken)) return std::string(*id);
  }
  const nlohmann::json* orgs = json_read::member(claims, "organizations");
  if (orgs == nullptr || !orgs->is_array() || orgs->empty()) return std::nullopt;
  return json_read::string_at((*orgs)[0], "id");
}

Result<SubscriptionCredential> openai_authorization(Context& ctx, FlowObserver& observer,
                                                    std::array<std::uint16_t, 2> ports) {
  auto base = openai_auth_base(ctx.env, ctx.settings);
  if (!base) return fail(base.error());
  auto server = start_callback_server(ports);
  if (!server) return fail(server.error());
  const std::string redirect_uri = callback_address((*server)->port());
  const PkceValues pkce = make_pkce_values();
  auto url = authorization_url(
      {*base, ctx.settings.codex_client_id, redirect_uri, pkce.challenge, pkce.state});
  if (!url) return fail(url.error());

  observer.authorization_url(*url);
  ctx.browser.open(*url);
  // The browser's address can be typed in only where standard input is a terminal.
  const bool read_terminal = ctx.console.stdin_is_terminal();
  const auto ssh = ctx.env.get("SSH_CONNECTION");
  const bool over_ssh = ssh && !ssh->empty();
  if (!ctx.browser.can_open()) {
    observer.browser_unavailable(read_terminal);
    if (!read_terminal && over_ssh) observer.paste_needs_terminal_over_ssh((*server)->port());
  }

  PhaseGuard phase(observer);
  phase.start(FlowPhase::WaitingForOpenAI);
  // A script's standard input (`</dev/null`) on this machine is no session to watch.
  const CallbackWait wait{read_terminal, over_ssh || read_terminal, redirect_uri};
  auto code = wait_for_code(ctx, observer, **server, pkce.state, wait);
  if (!code) return fail(code.error());

  phase.start(FlowPhase::CompletingOpenAI);
  auto tokens = exchange_code(ctx, *base, *code, redirect_uri, pkce.verifier);
  if (!tokens) return fail(tokens.error());
  phase.end();

  const auto claims = decode_token_payload(tokens->id_token, PayloadBits::MustBeZero);
  if (!claims) return fail("invalid OpenAI ID token");
  auto account_id = openai_account_id(*claims, ctx.settings.openai_auth_claim);
  if (!account_id) return fail("OpenAI token contains no account ID");
  auto email = json_read::string_at(*claims, "email");
  if (!email) return fail("OpenAI token contains no email");

  SubscriptionCredential credential;
  credential.provider = "codex";
  credential.access_token = std::move(tokens->access_token);
  credential.refresh_token = std::move(tokens->refresh_token);
  credential.id_token = std::move(tokens->id_token);
  credential.account_id = std::move(*account_id);
  credential.email = std::move(*email);
  credential.expires_at = expiry_after(ctx.clock.wall_ms(), tokens->expires_in.value_or(3600));
  return credential;
}

}  // namespace velmora
