#include "platform/net/http/proxy_choice.hpp"

#include <vector>

#include "platform/base/environment.hpp"
#include "platform/net/url/url.hpp"
#include "platform/net/url/url_encoding.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

/// The first of `names` that is set to a non-empty value.
std::optional<std::string> first_set(const Environment& env,
                                     std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    if (auto value = env.get(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool never_through_a_proxy(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed && parsed->host_is_loopback();
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
  if (trim_blanks(no_proxy) == "*") return true;
  // An IPv6 literal is listed without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string wanted = ascii_lower(host);
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    std::string_view entry = trim_blanks(no_proxy.substr(0, comma));
    no_proxy.remove_prefix(comma == std::string_view::npos ? no_proxy.size() : comma + 1);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    const std::string name = ascii_lower(entry);
    if (wanted == name) return true;
    if (wanted.size() > name.size() && wanted.ends_with(name) &&
        wanted[wanted.size() - name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> proxy_for(const Environment& env, std::string_view scheme,
                                     std::string_view host) {
  if (const auto exempt = first_set(env, {"no_proxy", "NO_PROXY"});
      exempt && no_proxy_matches(*exempt, host)) {
    return std::nullopt;
  }
  auto proxy = scheme == "https" ? first_set(env, {"https_proxy", "HTTPS_PROXY"})
                                 : first_set(env, {"http_proxy", "HTTP_PROXY"});
  if (!proxy) proxy = first_set(env, {"all_proxy", "ALL_PROXY"});
  return proxy;
}

ProxyServer parse_proxy_server(std::string_view proxy) {
  ProxyServer server;
  server.scheme = "http";
  if (const auto separator = proxy.find("://"); separator != std::string_view::npos) {
    server.scheme = ascii_lower(proxy.substr(0, separator));
    proxy.remove_prefix(separator + 3);
  }
  proxy = proxy.substr(0, proxy.find('/'));
  if (const auto at = proxy.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = proxy.substr(0, at);
    const auto colon = credentials.find(':');
    server.user = url_detail::percent_decode(credentials.substr(0, colon));
    if (colon != std::string_view::npos) {
      server.password = url_detail::percent_decode(credentials.substr(colon + 1));
    }
    proxy.remove_prefix(at + 1);
  }
  server.host_port = std::string(proxy);
  return server;
}

namespace {

/// The entries of a list in the system's notation: separated by ';' or blanks.
std::vector<std::string_view> list_entries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ';' || list[i] == ' ' || list[i] == '\t' ||
        list[i] == '\r' || list[i] == '\n') {
      if (i > start) entries.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  return entries;
}

/// True when `text` matches `pattern`, where '*' stands for any run of characters; both lower case.
bool wildcard_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypassed(std::string_view bypass, std::string_view host) {
  const std::string wanted = ascii_lower(host);
  for (std::string_view entry : list_entries(bypass)) {
    if (entry == "<local>") {
      if (wanted.find('.') == std::string::npos && wanted.find(':') == std::string::npos) {
        return true;
      }
      continue;
    }
    if (const auto separator = entry.find("://"); separator != std::string_view::npos) {
      entry.remove_prefix(separator + 3);
    }
    if (wildcard_matches(ascii_lower(entry), wanted)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> listed_proxy_for(std::string_view list, std::string_view bypass,
                                            std::string_view scheme, std::string_view host) {
  if (bypassed(bypass, host)) return std::nullopt;
  std::optional<std::string_view> for_every_scheme;
  for (const std::string_view entry : list_entries(list)) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!for_every_scheme) for_every_scheme = entry;
    } else if (ascii_lower(entry.substr(0, equals)) == ascii_lower(scheme) &&
               equals + 1 < entry.size()) {
      return std::string(entry.substr(equals + 1));
    }
  }
  if (for_every_scheme) return std::string(*for_every_scheme);
  return std::nullopt;
}

}  // namespace velmora
