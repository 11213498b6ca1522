#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_error.hpp"

namespace velmora {

struct Context;

/// One model as Pi's provider catalog describes it.
struct PiModel {
  std::string id;
  std::string name;
  std::uint64_t context_window = 0;
  std::uint64_t max_output_tokens = 0;

  bool operator==(const PiModel&) const = default;
};

/// The client version sent with the model list request.
inline constexpr std::string_view kPiClientVersion = "0.146.0";
/// The operation label of the model list request.
inline constexpr std::string_view kPiModelsLabel = "load velmora models";
/// Used when the service gives no usable context window or output limit.
inline constexpr std::uint64_t kDefaultContextWindow = 272000;
inline constexpr std::uint64_t kDefaultMaxOutputTokens = 128000;

/// The Pi models of a model list document, in its order: id from `slug` (or `id` when there is
/// no `slug` key), name from `display_name` (or `name`, else the id), and the two limits when
/// they are non-negative integers. Elements without a string id are skipped. Fails with "velmora
/// returned no models for Pi" when `models` is not an array or yields no model.
Result<std::vector<PiModel>> pi_models_from(const nlohmann::json& document);

/// "{base}/models?client_version=0.146.0" with every trailing '/' of `openai_base_url` removed.
std::string pi_models_url(std::string_view openai_base_url);

/// Fetches the model list with a validated route session.
Result<std::vector<PiModel>> load_pi_models(Context& ctx);

}  // namespace velmora
