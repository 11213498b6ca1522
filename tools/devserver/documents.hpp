#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmora::devserver {

/// The account records the Research team starts with: work-pro, home-plus, old and go-team,
/// with the usage snapshots of the usage report's worked example.
nlohmann::json seeded_research_accounts();

/// The OpenCode configuration the service hands out: one "velmora" provider with two models,
/// sending traffic to `openai_base_url` with `route_token` as its key.
nlohmann::json opencode_config(const std::string& openai_base_url, const std::string& route_token);

/// The model list served at {openaiBaseUrl}/models.
nlohmann::json model_list();

}  // namespace velmora::devserver
