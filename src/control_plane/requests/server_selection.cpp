#include "control_plane/requests/server_selection.hpp"

#include <fmt/format.h>

#include "platform/net/http/http_policy.hpp"
#include "platform/net/url/url.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

std::string chosen_text(const Environment& env, const Settings& settings,
                        const std::optional<std::string>& explicit_text) {
  if (explicit_text) return *explicit_text;
  auto from_env = env.get("VELMORA_API_URL");
  if (from_env && is_valid_utf8(*from_env)) return *from_env;
  return settings.hosted_url;
}

}  // namespace

Result<std::string> resolve_server_url(const Environment& env, const Settings& settings,
                                       const std::optional<std::string>& explicit_text) {
  const std::string text(strip_trailing_slashes(chosen_text(env, settings, explicit_text)));
  auto url = parse_url(text);
  if (!url) return fail(fmt::format("invalid VELMORA_API_URL: {}", describe(url.error())));
  if (is_secure_or_loopback(*url)) return text;
  return fail("velmora server URL must use HTTPS except on loopback");
}

}  // namespace velmora
