#include "platform/net/http/proxy_choice.hpp"

#include "platform/process/environment.hpp"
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

}  // namespace velmora
