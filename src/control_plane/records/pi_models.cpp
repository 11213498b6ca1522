#include "control_plane/records/pi_models.hpp"

#include <optional>

#include "platform/text/json.hpp"

namespace velmora {
namespace {

using nlohmann::json;

std::optional<PiModel> pi_model_of(const json& element) {
  if (!element.is_object()) return std::nullopt;
  const json* id = json_read::member(element, "slug");
  if (id == nullptr) id = json_read::member(element, "id");
  const auto id_text = id == nullptr ? std::nullopt : json_read::string(*id);
  if (!id_text) return std::nullopt;
  PiModel model;
  model.id = std::string(*id_text);
  const json* name = json_read::member(element, "display_name");
  if (name == nullptr) name = json_read::member(element, "name");
  const auto name_text = name == nullptr ? std::nullopt : json_read::string(*name);
  model.name = name_text ? std::string(*name_text) : model.id;
  model.context_window =
      json_read::non_negative_at(element, "context_window").value_or(kDefaultContextWindow);
  model.max_output_tokens =
      json_read::non_negative_at(element, "max_output_tokens").value_or(kDefaultMaxOutputTokens);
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

}  // namespace velmora
