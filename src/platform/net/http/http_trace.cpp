#include "platform/net/http/http_trace.hpp"

#include <fmt/format.h>

#include "platform/base/environment.hpp"
#include "platform/console/console.hpp"
#include "platform/text/redaction.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

/// Text from a request or a server, made safe for a terminal: ill-formed UTF-8 replaced, and
/// C0 and C1 control characters written as escapes.
std::string printable(std::string_view text) {
  const std::string utf8 = to_utf8_lossy(text);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (byte == 0xc2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(utf8[i + 1]));
      ++i;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

/// A header value as the trace shows it: secret ones hidden (an authorization scheme stays
/// visible), token-shaped words hidden in the others.
std::string shown_header_value(std::string_view name, std::string_view value,
                               const TokenPrefixes& tokens) {
  if (!is_secret_header(name)) return redact_tokens(value, tokens);
  const std::string lower = ascii_lower(name);
  if (lower == "authorization" || lower == "proxy-authorization") {
    const auto space = value.find(' ');
    if (space != std::string_view::npos && space > 0) {
      return fmt::format("{} {}", value.substr(0, space), kRedacted);
    }
  }
  return std::string(kRedacted);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

/// Why an exchange got no response, in the few words of a trace line.
std::string_view no_response_reason(TransportError error) {
  switch (error) {
    case TransportError::Timeout:
      return "timed out";
    case TransportError::Connect:
      return "could not connect";
    case TransportError::Send:
      return "could not send";
    case TransportError::Other:
      break;
  }
  return "failed";
}

void append_header(std::string& out, char direction, std::string_view name, std::string_view value,
                   const TokenPrefixes& tokens) {
  out += fmt::format("{} {}: {}\n", direction, printable(name),
                     printable(shown_header_value(name, value, tokens)));
}

/// A query parameter that carries a credential: a secret header's words, or an OAuth code or
/// verifier.
bool is_secret_query_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return is_secret_header(lower) || contains(lower, "code") || contains(lower, "verifier");
}

}  // namespace

bool is_secret_header(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::string_view word :
       {"auth", "cookie", "token", "key", "secret", "password", "session", "signature"}) {
    if (contains(lower, word)) return true;
  }
  return false;
}

std::string redact_url(std::string_view url, const TokenPrefixes& tokens) {
  std::string out;
  // User information in the authority: "scheme://user:password@host".
  std::size_t authority = url.find("://");
  authority = authority == std::string_view::npos ? 0 : authority + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority);
  const std::string_view host_part = url.substr(authority, authority_end - authority);
  if (const auto at = host_part.rfind('@'); at != std::string_view::npos) {
    out += url.substr(0, authority);
    out += kRedacted;
    out += host_part.substr(at);
  } else {
    out += url.substr(0, authority);
    out += host_part;
  }
  if (authority_end == std::string_view::npos) return out;

  std::string_view rest = url.substr(authority_end);
  const std::size_t fragment = rest.find('#');
  const std::string_view before_fragment = rest.substr(0, fragment);
  const std::size_t query = before_fragment.find('?');
  out += before_fragment.substr(0, query);
  if (query != std::string_view::npos) {
    out += '?';
    std::string_view pairs = before_fragment.substr(query + 1);
    bool first = true;
    while (true) {
      const std::size_t amp = pairs.find('&');
      const std::string_view pair = pairs.substr(0, amp);
      if (!first) out += '&';
      first = false;
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos) {
        out += pair;
      } else {
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value = pair.substr(equals + 1);
        const bool secret = is_secret_query_name(name) || redact_tokens(value, tokens) != value;
        out += name;
        out += '=';
        out += secret ? kRedacted : value;
      }
      if (amp == std::string_view::npos) break;
      pairs = pairs.substr(amp + 1);
    }
  }
  // A fragment is never sent; nothing of it is shown.
  return out;
}

std::shared_ptr<const HttpTrace> HttpTrace::from_environment(const Environment& env,
                                                             Console& console,
                                                             const TokenPrefixes& tokens) {
  const auto debug = env.get("VELMORA_DEBUG");
  if (!debug) return nullptr;
  std::string_view rest = *debug;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(", ");
    if (ascii_lower(rest.substr(0, end)) == "api") {
      return std::make_shared<const HttpTrace>(console, tokens);
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return nullptr;
}

HttpTrace::HttpTrace(Console& console, TokenPrefixes tokens)
    : console_(console), tokens_(std::move(tokens)) {}

std::string HttpTrace::describe(const HttpExchange& exchange) const {
  const TokenPrefixes& tokens = tokens_;
  const HttpRequest& request = exchange.request;
  std::string out = fmt::format("* {} {}\n", printable(request.method),
                                printable(redact_url(request.url, tokens)));
  if (!exchange.user_agent.empty()) {
    append_header(out, '>', "user-agent", exchange.user_agent, tokens);
  }
  for (const auto& [name, value] : request.headers) {
    append_header(out, '>', name, value, tokens);
  }
  if (request.body) {
    out += fmt::format("> ({} bytes of body, not shown)\n", request.body->size());
  }
  const auto elapsed = exchange.elapsed.count();
  if (!exchange.outcome) {
    out += fmt::format("< no response: {} after {} ms\n",
                       no_response_reason(exchange.outcome.error()), elapsed);
    return out;
  }
  out += fmt::format("< HTTP {} in {} ms\n", *exchange.outcome, elapsed);
  for (const auto& [name, value] : exchange.response_headers) {
    append_header(out, '<', name, value, tokens);
  }
  return out;
}

void HttpTrace::record(const HttpExchange& exchange) const { console_.err(describe(exchange)); }

void HttpTrace::note(std::string_view line) const {
  console_.err(fmt::format("# {}\n", printable(line)));
}

}  // namespace velmora
