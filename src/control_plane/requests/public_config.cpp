#include "control_plane/requests/public_config.hpp"

#include "control_plane/requests/request.hpp"
#include "platform/net/url/url.hpp"
#include "platform/text/json.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

using nlohmann::json;

/// The oldest command-line contract of the service that this program speaks.
constexpr std::uint32_t kMinimumVersion = 3;

std::optional<AuthConfig> decode_auth(const json& object) {
  auto api_url = json_read::string_at(object, "apiUrl");
  auto project_id = json_read::string_at(object, "projectId");
  auto key = json_read::string_at(object, "publishableClientKey");
  auto confirm_url = json_read::string_at(object, "confirmUrl");
  if (!api_url || !project_id || !key || !confirm_url) return std::nullopt;
  return AuthConfig{std::move(*api_url), std::move(*project_id), std::move(*key),
                    std::move(*confirm_url)};
}

std::optional<Endpoints> decode_endpoints(const json& object) {
  auto session_url = json_read::string_at(object, "sessionUrl");
  auto organizations_url = json_read::optional_string_at(object, "organizationsUrl");
  auto openai_base_url = json_read::string_at(object, "openaiBaseUrl");
  if (!session_url || !organizations_url || !openai_base_url) return std::nullopt;
  return Endpoints{std::move(*session_url), std::move(*organizations_url),
                   std::move(*openai_base_url)};
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

/// The host name of the hosted service, for the message that names it.
std::string hosted_host(const Settings& settings) {
  auto url = parse_url(settings.hosted_url);
  if (url && !url->host.empty()) return url->host;
  return settings.hosted_url;
}

}  // namespace

std::optional<PublicConfig> decode_public_config(const json& document) {
  auto version = json_read::u32_at(document, "version");
  const json* auth_object = member(document, "auth");
  const json* endpoints_object = member(document, "velmora");
  if (!version || auth_object == nullptr || endpoints_object == nullptr) return std::nullopt;
  auto auth = decode_auth(*auth_object);
  auto endpoints = decode_endpoints(*endpoints_object);
  if (!auth || !endpoints) return std::nullopt;
  return PublicConfig{*version, std::move(*auth), std::move(*endpoints)};
}

Result<PublicConfig> load_public_config(const HttpClient& client, std::string_view server_base,
                                        const Settings& settings) {
  HttpRequest request;
  request.url = std::string(strip_trailing_slashes(server_base)) + "/api/cli/config";
  auto response = send_with_retry(client, request, kLoadConfigLabel);
  if (!response) return fail(response.error());
  auto config =
      read_result<PublicConfig>(*response, kLoadConfigLabel, settings, decode_public_config);
  if (!config) return fail(config.error());
  if (config->version < kMinimumVersion) {
    return fail(hosted_host(settings) + " does not support the direct Vercel data plane yet");
  }
  return config;
}

}  // namespace velmora
