#pragma once

// The service's model list as Pi's provider catalog describes it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/command_error.hpp"

namespace velmora {

/// One model as Pi's provider catalog describes it.
struct PiModel {
  std::string id;
  std::string name;
  std::uint64_t context_window = 0;
  std::uint64_t max_output_tokens = 0;

  bool operator==(const PiModel&) const = default;
};

/// Used when the service gives no usable context window or output limit.
inline constexpr std::uint64_t kDefaultContextWindow = 272000;
inline constexpr std::uint64_t kDefaultMaxOutputTokens = 128000;

/// The Pi models of a model list document, in its order: id from `slug` (or `id` when there is
/// no `slug` key), name from `display_name` (or `name`, else the id), and the two limits when
/// they are non-negative integers. Elements without a string id are skipped. Fails with "velmora
/// returned no models for Pi" when `models` is not an array or yields no model.
Result<std::vector<PiModel>> pi_models_from(const nlohmann::json& document);

}  // namespace velmora
