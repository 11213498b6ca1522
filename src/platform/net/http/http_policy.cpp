/*
 * Decides what may be requested and where a redirect may lead, leaving the sending to a callback.
 * follow_redirects runs the hops under one deadline: sendable_url vets and normalises the current
 * request, the callback sends it, and redirected_request builds the next one from the original
 * request, the current one and the answer. A refused URL, header value or redirect ends the chain
 * with an error.
 */
#include "platform/net/http/http_policy.hpp"

#include <cctype>

#include "platform/text/text.hpp"

namespace velmora {
namespace {

/// The scheme, host and port that decide whether two URLs share an origin.
struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Origin&) const = default;
};

std::uint16_t effective_port(const Url& url) {
  if (url.port) return *url.port;
  return url.scheme == "https" ? 443 : 80;
}

Origin origin_of(const Url& url) { return {url.scheme, url.host, effective_port(url)}; }

/// True when `text` starts with a scheme: a letter, then letters, digits, "+", "-" or ".",
/// then ":".
bool has_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The first character outside the scheme set decides: "a/b:c" stops at the slash and is
    // relative, while "localhost:8080/x" counts as having a scheme.
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

/// `location` made absolute against `base`, following the usual reference forms: absolute,
/// scheme-relative ("//host/…"), absolute-path ("/…"), query-only ("?…") and path-relative.
std::string resolve_location(const Url& base, std::string_view location) {
  location = trim_unicode_whitespace(location);
  // A location with a scheme is absolute even when it does not parse; it then fails as it is
  // rather than being read as a relative path.
  if (has_scheme(location)) return std::string(location);
  Url target = base;
  target.fragment.reset();
  // Must come before the test for a single leading slash below, which would take the host for a
  // path.
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
  std::string_view rest = location;
  std::optional<std::string> fragment;
  // The fragment is cut off first because a question mark after the hash belongs to it: "p#a?b"
  // has no query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::optional<std::string> query;
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = std::string(rest.substr(mark + 1));
    rest = rest.substr(0, mark);
  }
  if (rest.empty()) {
    // An empty path keeps the base's path, and its query too unless the location brings one, even
    // an empty "?".
    if (query) target.query = query;
  } else if (rest.starts_with('/')) {
    target.path = std::string(rest);
    target.query = query;
  } else {
    const auto slash = target.path.find_last_of('/');
    // Replaces what follows the last slash: "z" against "/x/y" gives "/x/" plus "z", so "/x/z".
    target.path =
        (slash == std::string::npos ? "/" : target.path.substr(0, slash + 1)) + std::string(rest);
    target.query = query;
  }
  target.fragment = fragment;
  // Serialise and parse again so dot segments and escapes are normalised by the parser.
  return target.href();
}

}  // namespace

bool is_secure_or_loopback(const Url& url) {
  return url.scheme == "https" || (url.scheme == "http" && url.host_is_loopback());
}

std::optional<std::string> sendable_url(const HttpRequest& request) {
  const auto url = parse_url(request.url);
  if (!url || !is_secure_or_loopback(*url)) return std::nullopt;
  for (const auto& header : request.headers) {
    // The length is given because the set holds a NUL, which would otherwise end it; a line break
    // in a value could start another header.
    if (header.second.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return std::nullopt;
    }
  }
  return url->href();
}

bool is_idempotent_method(std::string_view method) {
  for (const std::string_view idempotent : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"}) {
    if (method == idempotent) return true;
  }
  return false;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_credential_header(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower == "authorization" || lower == "proxy-authorization" || lower == "cookie" ||
         lower.starts_with("x-stack-") || lower.starts_with("x-orvane-") ||
         lower.starts_with("x-velmora-");
}

std::expected<HttpRequest, TransportError> redirected_request(const HttpRequest& original,
                                                              const HttpRequest& current,
                                                              int status,
                                                              std::string_view location) {
  const auto start = parse_url(original.url);
  const auto here = parse_url(current.url);
  if (!start || !here) return std::unexpected(TransportError::Other);
  auto target = parse_url(resolve_location(*here, location));
  if (!target || !is_secure_or_loopback(*target)) return std::unexpected(TransportError::Other);
  target->fragment.reset();

  HttpRequest next;
  next.url = target->href();
  next.method = current.method;
  next.body = current.body;
  // 303 turns every method but HEAD into GET, 301 and 302 only POST; 307 and 308 keep method and
  // body. A PUT answered with 302 stays a PUT.
  const bool becomes_get = status == 303
                               ? current.method != "HEAD"
                               : (status == 301 || status == 302) && current.method == "POST";
  if (becomes_get) {
    next.method = "GET";
    next.body.reset();
  }
  // Compared with the first request, not the previous hop, since the headers below are copied from
  // it: going from A to B and back to A carries the credentials again.
  const bool same_origin = origin_of(*target) == origin_of(*start);
  // A 307 to another origin fails here if there is a body, while a 303 has already dropped it.
  if (!same_origin && next.body) return std::unexpected(TransportError::Other);
  for (const auto& header : original.headers) {
    if (!same_origin && is_credential_header(header.first)) continue;
    // A body that was dropped takes its description with it.
    if (!next.body && ascii_lower(header.first) == "content-type") continue;
    next.headers.push_back(header);
  }
  return next;
}

std::expected<HttpResponse, TransportError> follow_redirects(const HttpRequest& request,
                                                             std::chrono::milliseconds timeout,
                                                             const SendOneHop& send_one_hop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  HttpRequest current = request;
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond left rounds to zero and counts as timed out.
    if (left.count() <= 0) return std::unexpected(TransportError::Timeout);
    auto url = sendable_url(current);
    if (!url) return std::unexpected(TransportError::Other);
    current.url = std::move(*url);
    auto hop = send_one_hop(current, left);
    if (!hop) return std::unexpected(hop.error());
    if (!is_redirect_status(hop->response.status) || hop->location.empty()) {
      return std::move(hop->response);
    }
    // Counts redirects already followed: with a limit of 2, three requests go out and a redirect
    // in the third answer fails.
    if (redirects == kMaxRedirects) return std::unexpected(TransportError::Other);
    auto next = redirected_request(request, current, hop->response.status, hop->location);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
}

}  // namespace velmora
