#pragma once

// The service's public configuration: where its sign-in provider is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/settings.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// How to reach the sign-in provider, from the service's public configuration.
struct AuthConfig {
  std::string api_url;                 ///< `apiUrl`: the provider's API base URL
  std::string project_id;              ///< `projectId`: the provider project identifier
  std::string publishable_client_key;  ///< `publishableClientKey`
  std::string confirm_url;             ///< `confirmUrl`: where a terminal sign-in is confirmed
};

/// The service's own endpoints, used exactly as the service sends them.
struct Endpoints {
  std::string session_url;                       ///< `sessionUrl`: route sessions are made here
  std::optional<std::string> organizations_url;  ///< `organizationsUrl`: absent or null = none
  std::string openai_base_url;                   ///< `openaiBaseUrl`: default model base URL
};

/// The unauthenticated configuration document of the service (GET {server}/api/cli/config).
struct PublicConfig {
  std::uint32_t version = 0;  ///< the service's command-line contract version
  AuthConfig auth;
  Endpoints velmora;
};

/// The label of the configuration request in every message about it.
inline constexpr std::string_view kLoadConfigLabel = "load velmora configuration";

/// Decodes the document strictly: every required key present with its type; unknown keys are
/// ignored. Nothing when it does not fit.
std::optional<PublicConfig> decode_public_config(const nlohmann::json& document);

/// Fetches and decodes the public configuration of the service at `server_base` (trailing
/// '/' characters are ignored), sending the request a second time after a transient failure. Fails
/// with the request conventions' messages under "load velmora configuration", and with
/// "{hosted host} does not support the direct Vercel data plane yet" for a version below 3.
Result<PublicConfig> load_public_config(const HttpClient& client, std::string_view server_base,
                                        const Settings& settings);

}  // namespace velmora
