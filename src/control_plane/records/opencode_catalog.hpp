#pragma once

// OpenCode's configuration and default model, built from the service's provider catalog.

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/command_error.hpp"

namespace velmora {

/// What OpenCode gets from the service: the configuration text for OPENCODE_CONFIG_CONTENT and
/// the models it offers ("provider/model", ordered; the first is the default).
struct OpenCodeCatalog {
  std::string configuration_text;
  std::vector<std::string> offered_models;
};

/// "provider/model" for every key under `provider.{p}.models` of `document` whose `models` is
/// an object, ordered by provider and then by model, both in byte order.
std::vector<std::string> offered_models(const nlohmann::json& document);

/// The offered models and configuration text of a catalog document (the document as compact JSON
/// with object keys in ascending byte order; "encode OpenCode configuration: {}" when it cannot
/// be encoded), or "velmora returned no
/// OpenCode Go models" when it offers none.
Result<OpenCodeCatalog> opencode_catalog_from(const nlohmann::json& document);

/// OpenCode's arguments: the user's, with "--model" and the default model put in front when they
/// name no model. The first "-m", "--model" or "--model=" option is checked against the offered
/// models; later ones pass unchecked.
Result<std::vector<std::string>> opencode_arguments(std::span<const std::string> user_args,
                                                    std::span<const std::string> offered);

}  // namespace velmora
