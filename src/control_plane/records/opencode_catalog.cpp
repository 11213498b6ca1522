#include "control_plane/records/opencode_catalog.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/text/json.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

constexpr std::string_view kModelOptionPrefix = "--model=";

}  // namespace

std::vector<std::string> offered_models(const nlohmann::json& document) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!document.is_object()) return {};
  const auto providers = document.find("provider");
  if (providers == document.end() || !providers->is_object()) return {};
  for (const auto& [provider, settings] : providers->items()) {
    if (!settings.is_object()) continue;
    const auto models = settings.find("models");
    if (models == settings.end() || !models->is_object()) continue;
    for (const auto& [model, ignored] : models->items()) pairs.emplace_back(provider, model);
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto& [provider, model] : pairs) out.push_back(provider + "/" + model);
  return out;
}

Result<OpenCodeCatalog> opencode_catalog_from(const nlohmann::json& document) {
  OpenCodeCatalog catalog;
  catalog.offered_models = offered_models(document);
  if (catalog.offered_models.empty()) return fail("velmora returned no OpenCode Go models");
  auto text = encode_json(document, "encode OpenCode configuration");
  if (!text) return fail(text.error());
  catalog.configuration_text = std::move(*text);
  return catalog;
}

Result<std::vector<std::string>> opencode_arguments(std::span<const std::string> user_args,
                                                    std::span<const std::string> offered) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < user_args.size(); ++i) {
    const std::string& arg = user_args[i];
    if (!is_valid_utf8(arg)) continue;
    std::string model;
    if (arg == "-m" || arg == "--model") {
      if (i + 1 >= user_args.size() || !is_valid_utf8(user_args[i + 1])) {
        return fail("OpenCode --model requires a value");
      }
      model = user_args[i + 1];
    } else if (arg.starts_with(kModelOptionPrefix)) {
      model = arg.substr(kModelOptionPrefix.size());
    } else {
      continue;
    }
    if (std::find(offered.begin(), offered.end(), model) == offered.end()) {
      return fail(fmt::format(
          "`{}` is not a velmora OpenCode model; use bare `opencode` for another provider", model));
    }
    out.assign(user_args.begin(), user_args.end());
    return out;
  }
  if (offered.empty()) return fail("velmora returned no OpenCode Go models");
  out = {"--model", offered.front()};
  out.insert(out.end(), user_args.begin(), user_args.end());
  return out;
}

}  // namespace velmora
