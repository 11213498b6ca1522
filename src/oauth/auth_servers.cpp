#include "oauth/auth_servers.hpp"

#include <fmt/format.h>

#include "context/settings.hpp"
#include "platform/base/environment.hpp"
#include "platform/net/url/url.hpp"

namespace velmora {
namespace {

Result<std::string> base_url(const Environment& env, std::string_view variable,
                             const std::string& fallback) {
  const auto value = env.get(variable);
  if (!value) return fallback;
  std::string text = *value;
  while (!text.empty() && text.back() == '/') text.pop_back();
  const auto url = parse_url(text);
  if (!url) return fail(fmt::format("invalid {}: {}", variable, describe(url.error())));
  if (url->scheme == "https" || (url->scheme == "http" && url->host_is_loopback())) return text;
  return fail(fmt::format("invalid {}: use https, or http on a loopback host", variable));
}

}  // namespace

Result<std::string> openai_auth_base(const Environment& env, const Settings& settings) {
  return base_url(env, "VELMORA_OPENAI_AUTH_URL", settings.openai_auth_url);
}

Result<std::string> opencode_console_base(const Environment& env, const Settings& settings) {
  return base_url(env, "VELMORA_OPENCODE_URL", settings.opencode_console_url);
}

}  // namespace velmora
