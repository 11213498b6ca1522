#include "cli/launch/pi_models.hpp"

#include <optional>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace velmora {
namespace {

using nlohmann::json;

/// The member `key` when present, else the member `fallback`; null when neither is there.
const json* member_or(const json& object, std::string_view key, std::string_view fallback) {
  if (auto found = object.find(key); found != object.end()) return &*found;
  if (auto found = object.find(fallback); found != object.end()) return &*found;
  return nullptr;
}

std::uint64_t limit_or(const json& object, std::string_view key, std::uint64_t fallback) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return fallback;
}

std::optional<PiModel> pi_model_of(const json& element) {
  if (!element.is_object()) return std::nullopt;
  const json* id = member_or(element, "slug", "id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  PiModel model;
  model.id = id->get<std::string>();
  const json* name = member_or(element, "display_name", "name");
  model.name = name != nullptr && name->is_string() ? name->get<std::string>() : model.id;
  model.context_window = limit_or(element, "context_window", kDefaultContextWindow);
  model.max_output_tokens = limit_or(element, "max_output_tokens", kDefaultMaxOutputTokens);
  return model;
}

}  // namespace

Result<std::vector<PiModel>> pi_models_from(const json& document) {
  std::vector<PiModel> out;
  if (document.is_object()) {
    const auto models = document.find("models");
    if (models != document.end() && models->is_array()) {
      for (const auto& element : *models) {
        if (auto model = pi_model_of(element)) out.push_back(std::move(*model));
      }
    }
  }
  if (out.empty()) return fail("velmora returned no models for Pi");
  return out;
}

std::string pi_models_url(std::string_view openai_base_url) {
  return fmt::format("{}/models?client_version={}", strip_trailing_slashes(openai_base_url),
                     kPiClientVersion);
}

}  // namespace velmora
