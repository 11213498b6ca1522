#pragma once

// The rules every HTTP backend follows: body limits, redirects and the origin policy.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/http/http_client.hpp"
#include "platform/net/url/url.hpp"

namespace velmora {

/// The largest response body any call accepts. The biggest real answer, an account list of
/// tens of thousands of subscriptions, is around 10 MB; anything longer is refused while it
/// arrives, so a broken or hostile server cannot exhaust memory.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{16} << 20;

/// The most response-header bytes accepted for one response.
inline constexpr std::size_t kMaxResponseHeaderBytes = std::size_t{1} << 20;

/// Redirects followed in a row before a request fails.
inline constexpr int kMaxRedirects = 10;

/// True for an https URL, or an http URL whose host is a loopback host.
bool is_secure_or_loopback(const Url& url);

/// The URL `request` goes to on the wire, when it may go at all: its URL is https, or http on a
/// loopback host, and no header value holds CR, LF or NUL (which would end the header early or
/// smuggle in another). The URL is the parser's serialization, so a host is always in its ASCII
/// form ("xn--bcher-kva.example") whatever the library below would make of the text.
std::optional<std::string> sendable_url(const HttpRequest& request);

/// True for GET, HEAD, PUT, DELETE, OPTIONS and TRACE: sending one of these again changes
/// nothing, so it may be retried on a fresh connection.
bool is_idempotent_method(std::string_view method);

/// True for the statuses that send the client elsewhere: 301, 302, 303, 307 and 308.
bool is_redirect_status(int status);

/// True for the headers that carry credentials or identify the caller to the service: the
/// authorization and cookie headers and every header of the service's own families
/// (x-stack-*, x-orvane-*, x-velmora-*). Names are compared without regard to case.
bool is_credential_header(std::string_view name);

/// The request to send after a redirect answer, written once for every HTTP backend.
///
/// `original` is the request as the caller made it (its URL is where the chain started);
/// `current` is the request that got the answer `status` with the `Location` text `location`
/// (absolute, or relative to the current URL). The next request goes to the resolved location,
/// which must be https or http on a loopback host. A 303, and a 301 or 302 answer to a POST,
/// turn the request into a GET without a body; 307 and 308 keep method and body. The caller's
/// headers go along only while the target has the same origin (scheme, host and port) as the
/// original URL: credential headers are never sent to another origin, and a 307 or 308 that
/// would carry a body to another origin ends the request, since bodies carry secrets too.
///
/// Fails with `TransportError::Other` for a location that is not a usable URL or breaks the
/// https rule, and for a body bound for another origin.
std::expected<HttpRequest, TransportError> redirected_request(const HttpRequest& original,
                                                              const HttpRequest& current,
                                                              int status,
                                                              std::string_view location);

/// What one request produced without following a redirect: the response, and for a redirect
/// answer its `Location` resolved against the request URL (empty when it had none); the
/// response's headers in the order received when they were asked for.
struct HttpHop {
  HttpResponse response;
  std::string location;
  HttpHeaders headers;
};

/// Sends one request and reads its answer within the time given, without following a redirect.
using SendOneHop = std::function<std::expected<HttpHop, TransportError>(const HttpRequest&,
                                                                        std::chrono::milliseconds)>;

/// Sends `request` through `send_one_hop` and follows its redirects by `redirected_request`, at
/// most `kMaxRedirects` in a row. A hop without a `sendable_url` ends the chain with
/// `TransportError::Other` before it is handed to `send_one_hop`. `timeout` covers the whole chain:
/// each hop gets what is left of it, and none starts once it has run out. A redirect answer without
/// a location is the response.
std::expected<HttpResponse, TransportError> follow_redirects(const HttpRequest& request,
                                                             std::chrono::milliseconds timeout,
                                                             const SendOneHop& send_one_hop);

}  // namespace velmora
