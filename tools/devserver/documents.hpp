#pragma once

// The documents the stand-in serves: public configuration, catalogs and model lists.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora::devserver {

/// What the public configuration document (GET /api/cli/config) tells a client: where the
/// sign-in provider and the service's calls are.
struct PublicConfigValues {
  std::string auth_api_url;  ///< the sign-in provider's API
  std::string project_id;
  std::string publishable_client_key;
  std::string confirm_url;  ///< the page that confirms a terminal sign-in
  std::string session_url;  ///< where route sessions are opened, checked and ended
  std::optional<std::string> organizations_url;  ///< left out of the document when absent
  std::string openai_base_url;
  std::uint32_t version = 3;
};

/// The public configuration document with `values`.
nlohmann::json public_config_document(const PublicConfigValues& values);

/// The account records the Research team starts with: work-pro, home-plus, old and go-team,
/// with the usage snapshots of the usage report's worked example.
nlohmann::json seeded_research_accounts();

/// The OpenCode configuration the service hands out: one "velmora" provider with two models,
/// sending traffic to `openai_base_url` with `route_token` as its key.
nlohmann::json opencode_config(const std::string& openai_base_url, const std::string& route_token);

/// The model list served at {openaiBaseUrl}/models.
nlohmann::json model_list();

}  // namespace velmora::devserver
