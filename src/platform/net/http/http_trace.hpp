#pragma once

// The request trace that VELMORA_DEBUG asks for, with tokens redacted.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/http/http_client.hpp"
#include "platform/text/redaction.hpp"

namespace velmora {

class Console;
class Environment;

/// What one request came to, as an HTTP backend reports it to the request trace.
struct HttpExchange {
  const HttpRequest& request;
  std::string_view user_agent;
  /// The response's status, or why there was none.
  std::expected<int, TransportError> outcome;
  std::chrono::milliseconds elapsed{0};
  /// The response's headers, in the order received.
  std::vector<std::pair<std::string, std::string>> response_headers;
};

/// The request trace that `VELMORA_DEBUG=api` turns on for support: each request's method,
/// URL, status, time and headers on standard error. Secret header values, URL credentials and
/// tokens are replaced by "[redacted]"; bodies are never shown, only their size.
class HttpTrace {
 public:
  /// The trace when the environment asks for it (a word "api" in `VELMORA_DEBUG`, words
  /// separated by commas or spaces); nothing otherwise.
  static std::shared_ptr<const HttpTrace> from_environment(const Environment& env, Console& console,
                                                           const TokenPrefixes& tokens);

  HttpTrace(Console& console, TokenPrefixes tokens);

  /// Writes one exchange to standard error in one piece, so that requests made from two
  /// threads at once do not interleave.
  void record(const HttpExchange& exchange) const;

  /// Writes one line about the HTTP library itself ("# " and `line`; a request's block begins
  /// with "* ").
  void note(std::string_view line) const;

  /// The text `record` writes.
  std::string describe(const HttpExchange& exchange) const;

 private:
  Console& console_;
  TokenPrefixes tokens_;
};

/// True for a header whose value is a credential: authorization, cookies, and any name that
/// mentions a token, key, secret, password or session.
bool is_secret_header(std::string_view name);

/// `url` with credentials taken out for showing: user information, and the values of query
/// parameters whose name is secret or whose value looks like a token.
std::string redact_url(std::string_view url, const TokenPrefixes& tokens);

}  // namespace velmora
