#include "cli/launch/model_base_url.hpp"

#include <fmt/format.h>

#include "platform/net/http/http_policy.hpp"
#include "platform/net/url/url.hpp"

namespace velmora {

Result<void> check_model_base_url(std::string_view url) {
  return check_agent_url("the model base URL", url);
}

Result<void> check_agent_url(std::string_view what, std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed) {
    return fail(
        fmt::format("refused {}: it is not a valid URL ({})", what, describe(parsed.error())));
  }
  if (is_secure_or_loopback(*parsed)) return {};
  const std::string port = parsed->port ? fmt::format(":{}", *parsed->port) : std::string();
  return fail(fmt::format("refused {} {}://{}{}: it must use HTTPS except on loopback", what,
                          parsed->scheme, parsed->host, port));
}

}  // namespace velmora
