#pragma once

// The HTTP client: requests, responses, and the failures of a request that got no response.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/command_error.hpp"

namespace velmora {

class Environment;
class HttpConnections;
class HttpTrace;
struct HttpHop;

/// Request headers as name and value, in the order they are sent.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// One HTTP request. Header names are written as given (lower case by convention).
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;  ///< none: no body at all
};

/// A complete HTTP response.
struct HttpResponse {
  int status = 0;
  std::string body;
};

/// Why a request produced no response, in the order the program reports them: a time-out
/// anywhere first; then a failure to connect (name resolution, TCP, TLS handshake); then a
/// failure while sending; then anything else (unusable URL, too many redirects, broken body).
enum class TransportError { Timeout, Connect, Send, Other };

/// A blocking HTTP client with the program's fixed settings: the given user agent, one
/// total time-out per request, TLS verified against the system's roots, at most 10 redirects,
/// the standard proxy variables, http and https only. Every request, and every hop of a redirect
/// chain, goes only to https or to http on a loopback host, and a header value holding CR, LF or
/// NUL fails the request before anything is sent (`sendable_url`). Redirects follow the
/// shared redirect rule (`redirected_request`): credentials only to the first origin, a body
/// never to another one. Response bodies are read up to `kMaxResponseBodyBytes`; a longer one is
/// a transport failure. libcurl is loaded on first use, so commands that never build a client
/// never load it. One client may be used from two threads at once (each request uses its own
/// handle).
class HttpClient {
 public:
  /// Builds a client; fails with the library's own description (for example when libcurl
  /// cannot be loaded). With a `trace`, every request is reported to it once it has ended. With
  /// `connections`, the client's requests share their connections and TLS sessions with every
  /// other client built with the same object; without, each request opens its own.
  static Result<HttpClient> build(std::string user_agent, const Environment& env,
                                  std::chrono::milliseconds timeout,
                                  std::shared_ptr<const HttpTrace> trace = nullptr,
                                  std::shared_ptr<HttpConnections> connections = nullptr);

  /// Sends one request, follows its redirects and reads the whole response.
  std::expected<HttpResponse, TransportError> send(const HttpRequest& request) const;

  /// Readies the TLS library, on the calling thread, for requests to `url` that are about to
  /// start on several threads at once. OpenSSL fills its tables of algorithms the first time a
  /// TLS context is made, under locks; two threads making their first contexts at once wait on
  /// each other far longer than one takes alone. Does nothing after the first time, for a URL
  /// that is not https, or where the TLS library has no such cost. Written once per backend.
  void ready_for_concurrent_requests(std::string_view url) const;

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

 private:
  struct State;
  HttpClient(std::shared_ptr<const State> state, std::string user_agent,
             std::chrono::milliseconds timeout, std::shared_ptr<const HttpTrace> trace);
  /// One request and its answer, without following a redirect, within `timeout`; the
  /// response's headers too when `keep_headers` (for the request trace). Written once per
  /// backend.
  std::expected<HttpHop, TransportError> send_once(const HttpRequest& request,
                                                   std::chrono::milliseconds timeout,
                                                   bool keep_headers) const;
  /// What the backend needs of its own (library handles, proxy and trust settings).
  std::shared_ptr<const State> state_;
  std::string user_agent_;
  std::chrono::milliseconds timeout_;
  /// The request trace, when it is on.
  std::shared_ptr<const HttpTrace> trace_;
};

}  // namespace velmora
