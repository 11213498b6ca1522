#include "platform/base/windows_api.hpp"

// Needs <windows.h> first.
#include <winhttp.h>

#include <chrono>

#include "platform/base/call_with_deadline.hpp"
#include "platform/base/environment.hpp"
#include "platform/net/http/http_client.hpp"
#include "platform/net/http/http_connections.hpp"
#include "platform/net/http/http_policy.hpp"
#include "platform/net/http/proxy_choice.hpp"
#include "platform/net/http/system_proxy_windows.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

using windows::wide;
using SteadyClock = std::chrono::steady_clock;

/// Owns one WinHTTP handle.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  InternetHandle(InternetHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    if (this != &other) {
      if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
  }
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

/// The parts of a URL that WinHTTP is given separately.
struct Target {
  std::string scheme;  ///< "http" or "https"
  std::string host;    ///< as written, IPv6 in brackets
  INTERNET_PORT port = 0;
  std::string path_and_query;  ///< at least "/"
};

/// Splits an absolute http or https URL; nothing for any other URL.
std::optional<Target> split_url(const std::string& url) {
  const std::wstring wide_url = wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
    return std::nullopt;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  Target target;
  target.scheme = parts.nScheme == INTERNET_SCHEME_HTTPS ? "https" : "http";
  target.host = windows::narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
  if (target.host.find(':') != std::string::npos) {
    target.host.insert(target.host.begin(), '[');
    target.host.push_back(']');
  }
  target.port = parts.nPort;
  target.path_and_query =
      windows::narrow(std::wstring_view(parts.lpszUrlPath, parts.dwUrlPathLength)) +
      windows::narrow(std::wstring_view(parts.lpszExtraInfo, parts.dwExtraInfoLength));
  // The fragment is not part of a request.
  if (const auto hash = target.path_and_query.find('#'); hash != std::string::npos) {
    target.path_and_query.resize(hash);
  }
  if (target.path_and_query.empty() || target.path_and_query.front() != '/') {
    std::string rooted(1, '/');
    rooted += target.path_and_query;
    target.path_and_query = std::move(rooted);
  }
  if (target.host.empty()) return std::nullopt;
  return target;
}

/// A failed step: its WinHTTP error and where it happened.
enum class Step { Connect, Send, Receive };

TransportError classify(DWORD error, Step step) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      return TransportError::Timeout;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return TransportError::Connect;
    default:
      break;
  }
  if (step == Step::Connect) return TransportError::Connect;
  if (step == Step::Send) return TransportError::Send;
  return TransportError::Other;
}

/// Gives the request what is left of the total time for its next step; false when nothing is.
bool set_remaining_time(HINTERNET request, SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) return false;
  const int ms = static_cast<int>(std::min<long long>(left, 0x7fffffff));
  // Waiting for the response head has a time-out of its own.
  DWORD response_ms = static_cast<DWORD>(ms);
  return ::WinHttpSetTimeouts(request, ms, ms, ms, ms) != 0 &&
         ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                            sizeof response_ms) != 0;
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

/// The proxy server WinHTTP takes ("host:port") and the credentials, when there are some.
struct ProxySetting {
  std::wstring server;
  std::optional<std::wstring> user, password;
};
ProxySetting proxy_setting(std::string_view proxy) {
  const ProxyServer parsed = parse_proxy_server(proxy);
  ProxySetting setting;
  setting.server = wide(parsed.host_port);
  if (parsed.user) setting.user = wide(*parsed.user);
  if (parsed.password) setting.password = wide(*parsed.password);
  return setting;
}

/// The variables that name a proxy.
constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

/// The proxy variables that name a proxy WinHTTP cannot use: it speaks to http:// proxies only.
std::optional<std::string> unusable_proxy(const Environment& env) {
  for (const char* name : kProxyVariables) {
    const auto value = env.get(name);
    if (!value || value->empty()) continue;
    const ProxyServer server = parse_proxy_server(*value);
    if (server.scheme != "http") {
      return "cannot use the proxy in " + std::string(name) + ": " + server.scheme +
             ":// proxies are not supported on Windows; use an http:// proxy";
    }
  }
  return std::nullopt;
}

/// True when `no_proxy` (or `NO_PROXY`) exempts `host`.
bool exempt_from_proxy(const Environment& env, std::string_view host) {
  auto exempt = env.get("no_proxy");
  if (!exempt || exempt->empty()) exempt = env.get("NO_PROXY");
  return exempt && no_proxy_matches(*exempt, host);
}

/// True when one of the proxy variables is set: then they decide, not the system's settings.
bool names_a_proxy(const Environment& env) {
  for (const char* name : kProxyVariables) {
    if (const auto value = env.get(name); value && !value->empty()) return true;
  }
  return false;
}

/// Gives a request through `proxy` the proxy's credentials, when it has some.
bool apply_proxy_credentials(HINTERNET request, const ProxySetting& proxy) {
  const auto set_text = [&](DWORD option, const std::optional<std::wstring>& text) {
    if (!text) return true;
    return ::WinHttpSetOption(request, option, const_cast<wchar_t*>(text->c_str()),
                              static_cast<DWORD>(text->size())) != 0;
  };
  return set_text(WINHTTP_OPTION_PROXY_USERNAME, proxy.user) &&
         set_text(WINHTTP_OPTION_PROXY_PASSWORD, proxy.password);
}

/// The proxy variables as they were when a client was built.
class ProxyVariables final : public Environment {
 public:
  explicit ProxyVariables(const Environment& env) {
    for (const char* name : kProxyVariables) keep(env, name);
    keep(env, "no_proxy");
    keep(env, "NO_PROXY");
  }
  std::optional<std::string> get(std::string_view name) const override {
    for (const auto& [key, value] : values_) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> all() const override { return values_; }

 private:
  void keep(const Environment& env, const char* name) {
    if (auto value = env.get(name)) values_.emplace_back(name, std::move(*value));
  }

  std::vector<std::pair<std::string, std::string>> values_;
};

/// The headers of the response on `request`, in the order received (for the request trace).
HttpHeaders response_headers(HINTERNET request) {
  HttpHeaders out;
  const auto raw = query_header(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (!raw) return out;
  const std::string text = windows::narrow(*raw);
  std::size_t start = text.find("\r\n");  // after the status line
  while (start != std::string::npos) {
    start += 2;
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (const auto colon = line.find(':'); colon != std::string::npos) {
      std::size_t value = colon + 1;
      while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
      out.emplace_back(line.substr(0, colon), line.substr(value));
    }
    start = end;
  }
  return out;
}

/// Opens a WinHTTP session that reads no proxy settings of its own: the client reads the proxy
/// variables itself, per request.
HINTERNET open_session(std::string_view user_agent) {
  return ::WinHttpOpen(wide(std::string(user_agent)).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

/// One request as it goes out: everything the exchange reads, held by value or owned by the
/// client state the caller keeps alive for it.
struct Exchange {
  HttpRequest request;
  std::string user_agent;
  HINTERNET session = nullptr;
  /// True when the session is the command's, whose connections outlive the request.
  bool pooled = false;
  const Environment* proxy_env = nullptr;
  /// The user's own proxy settings; null when the proxy variables decide.
  const windows::SystemProxySettings* system_proxy = nullptr;
  SteadyClock::time_point deadline;
  bool keep_headers = false;
};

/// Sends one hop of `x.request` and reads its answer. `connection_dropped` is set when the
/// request failed on a connection the server had closed.
std::expected<HttpHop, TransportError> exchange_once(const Exchange& x, bool& connection_dropped) {
  const auto target = split_url(x.request.url);
  if (!target) return std::unexpected(TransportError::Other);

  // A proxied hop gets a session of its own naming the proxy (a proxy set on the request
  // alone is not honoured everywhere).
  std::optional<ProxySetting> proxy;
  // The variables when one names a proxy, otherwise the user's own settings (loopback hosts
  // always go direct, and so do those no_proxy exempts).
  std::optional<std::string> chosen;
  if (never_through_a_proxy(x.request.url)) {
    chosen = std::nullopt;
  } else if (x.system_proxy == nullptr) {
    chosen = proxy_for(*x.proxy_env, target->scheme, target->host);
  } else if (!exempt_from_proxy(*x.proxy_env, target->host)) {
    chosen = windows::system_proxy_for(*x.system_proxy, x.session, x.request.url, target->scheme,
                                       target->host);
  }
  if (chosen) proxy = proxy_setting(*chosen);
  const InternetHandle proxied_session(
      proxy ? ::WinHttpOpen(wide(x.user_agent).c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                            proxy->server.c_str(), WINHTTP_NO_PROXY_BYPASS, 0)
            : nullptr);
  if (proxy && !proxied_session) return std::unexpected(TransportError::Other);

  const InternetHandle connection(::WinHttpConnect(
      proxy ? proxied_session.get() : x.session,
      wide(target->host.starts_with('[') ? target->host.substr(1, target->host.size() - 2)
                                         : target->host)
          .c_str(),
      target->port, 0));
  if (!connection) return std::unexpected(TransportError::Other);
  const InternetHandle handle(::WinHttpOpenRequest(
      connection.get(), wide(x.request.method).c_str(), wide(target->path_and_query).c_str(),
      nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      target->scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return std::unexpected(TransportError::Other);

  // Redirects are followed here, so each hop is checked and counted by the same rules.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // No cookies; and without the command's pool, one connection per request as with the
  // libcurl client: a pooled connection would outlive the client (Wine keeps idle ones for a
  // while).
  DWORD features = WINHTTP_DISABLE_COOKIES | (x.pooled ? 0 : WINHTTP_DISABLE_KEEP_ALIVE);
  ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (proxy && !apply_proxy_credentials(handle.get(), *proxy)) {
    return std::unexpected(TransportError::Other);
  }

  std::wstring header_block;
  for (const auto& [name, value] : x.request.headers)
    header_block += wide(name + ": " + value + "\r\n");
  if (!header_block.empty() &&
      !::WinHttpAddRequestHeaders(handle.get(), header_block.c_str(),
                                  static_cast<DWORD>(header_block.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return std::unexpected(TransportError::Other);
  }

  if (!set_remaining_time(handle.get(), x.deadline)) {
    return std::unexpected(TransportError::Timeout);
  }
  const auto& body = x.request.body;
  const DWORD body_size = body ? static_cast<DWORD>(body->size()) : 0;
  if (!::WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                            body_size, body_size, 0)) {
    const DWORD error = ::GetLastError();
    connection_dropped = error == ERROR_WINHTTP_CONNECTION_ERROR;
    return std::unexpected(classify(error, Step::Connect));
  }
  if (!set_remaining_time(handle.get(), x.deadline)) {
    return std::unexpected(TransportError::Timeout);
  }
  if (!::WinHttpReceiveResponse(handle.get(), nullptr)) {
    const DWORD error = ::GetLastError();
    connection_dropped = error == ERROR_WINHTTP_CONNECTION_ERROR;
    return std::unexpected(classify(error, Step::Receive));
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::unexpected(TransportError::Other);
  }

  HttpHop hop;
  hop.response.status = static_cast<int>(status);
  if (x.keep_headers) hop.headers = response_headers(handle.get());
  const auto raw_headers = query_header(handle.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (raw_headers && raw_headers->size() > kMaxResponseHeaderBytes) {
    return std::unexpected(TransportError::Other);
  }
  if (is_redirect_status(hop.response.status)) {
    if (const auto location = query_header(handle.get(), WINHTTP_QUERY_LOCATION)) {
      // The answer is not read: the next hop is a request of its own.
      hop.location = windows::narrow(*location);
      return hop;
    }
  }
  for (;;) {
    if (!set_remaining_time(handle.get(), x.deadline)) {
      return std::unexpected(TransportError::Timeout);
    }
    char buffer[16384];
    DWORD read = 0;
    if (!::WinHttpReadData(handle.get(), buffer, sizeof buffer, &read)) {
      return std::unexpected(classify(::GetLastError(), Step::Receive));
    }
    if (read == 0) break;
    // A longer body is refused while it arrives.
    if (hop.response.body.size() + read > kMaxResponseBodyBytes) {
      return std::unexpected(TransportError::Other);
    }
    hop.response.body.append(buffer, read);
  }
  return hop;
}

}  // namespace

/// One WinHTTP session for the whole command: WinHTTP keeps the connections of a session and
/// reuses them for later requests to the same server.
struct HttpConnections::Pool {
  InternetHandle session;
};

HttpConnections::HttpConnections() = default;
HttpConnections::~HttpConnections() = default;

void HttpConnections::open(std::string_view user_agent) {
  InternetHandle session(open_session(user_agent));
  if (session) pool_ = std::make_unique<Pool>(Pool{std::move(session)});
}

struct HttpClient::State {
  /// The client's own session, used when it shares no connections; every request then closes
  /// its connection, as the libcurl client does.
  InternetHandle own_session;
  std::unique_ptr<ProxyVariables> proxy_env;
  /// The user's own proxy settings, read when no proxy variable is set.
  std::optional<windows::SystemProxySettings> system_proxy;
  /// The command's connections, when the client shares them.
  std::shared_ptr<HttpConnections> connections;
};

Result<HttpClient> HttpClient::build(std::string user_agent, const Environment& env,
                                     std::chrono::milliseconds timeout,
                                     std::shared_ptr<const HttpTrace> trace,
                                     std::shared_ptr<HttpConnections> connections) {
  auto state = std::make_shared<State>();
  if (!connections) {
    state->own_session = InternetHandle(open_session(user_agent));
    if (!state->own_session) {
      return fail("could not start the HTTP library WinHTTP: " +
                  os_error_text(windows::last_error()));
    }
  }
  if (auto unusable = unusable_proxy(env)) return fail(std::move(*unusable));
  state->proxy_env = std::make_unique<ProxyVariables>(env);
  if (!names_a_proxy(env)) state->system_proxy = windows::SystemProxySettings::current();
  state->connections = std::move(connections);
  return HttpClient(std::move(state), std::move(user_agent), timeout, std::move(trace));
}

// Schannel has no tables to fill before requests start on several threads at once.
void HttpClient::ready_for_concurrent_requests(std::string_view) const {}

std::expected<HttpHop, TransportError> HttpClient::send_once(const HttpRequest& request,
                                                             std::chrono::milliseconds timeout,
                                                             bool keep_headers) const {
  const auto deadline = SteadyClock::now() + timeout;
  HttpConnections::Pool* pool =
      state_->connections ? state_->connections->pool(user_agent_) : nullptr;
  if (state_->connections && pool == nullptr) return std::unexpected(TransportError::Other);
  Exchange exchange{
      .request = request,
      .user_agent = user_agent_,
      .session = pool != nullptr ? pool->session.get() : state_->own_session.get(),
      .pooled = pool != nullptr,
      .proxy_env = state_->proxy_env.get(),
      .system_proxy = state_->system_proxy ? &*state_->system_proxy : nullptr,
      .deadline = deadline,
      .keep_headers = keep_headers,
  };
  // WinHTTP's time-outs hold each receive, not the request, and a call blocked in WinHTTP cannot
  // be cut short safely: the exchange runs on a thread of its own, which holds the client's state
  // (and with it the session) while it runs. When the request's time is up first, the caller
  // leaves with a time-out and the thread finishes by itself.
  auto outcome = call_with_deadline(deadline, [state = state_, exchange = std::move(exchange)] {
    bool connection_dropped = false;
    auto result = exchange_once(exchange, connection_dropped);
    // A pooled connection the server had closed: a request that may be repeated goes once more,
    // on a fresh connection (WinHTTP drops the dead one from the session).
    if (!result && connection_dropped && exchange.pooled &&
        is_idempotent_method(exchange.request.method)) {
      connection_dropped = false;
      result = exchange_once(exchange, connection_dropped);
    }
    return result;
  });
  if (!outcome) return std::unexpected(TransportError::Timeout);
  return std::move(*outcome);
}

}  // namespace velmora
