#include "cli/launch/pi_extension.hpp"

#include <algorithm>

#include "cli/launch/route_token_variable.hpp"
#include "platform/text/base64url.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

using nlohmann::json;

constexpr std::string_view kModuleHead =
    "import { streamSimpleOpenAICodexResponses as streamCodex } from \"@earendil-works/pi-ai\";\n"
    "\n"
    "export default function (pi) {\n"
    "  const routeToken = process.env.";
constexpr std::string_view kModuleAfterRead = ";\n  delete process.env.";
constexpr std::string_view kModuleAfterDelete =
    ";\n"
    "  if (!routeToken) throw new Error(\"velmora route token is missing\");\n"
    "  const localAuthToken = \"";
constexpr std::string_view kModuleAfterToken =
    "\";\n"
    "  pi.registerProvider(\"velmora\", {\n"
    "    name: \"velmora\",\n"
    "    baseUrl: ";
constexpr std::string_view kModuleAfterBaseUrl =
    ",\n"
    "    apiKey: localAuthToken,\n"
    "    authHeader: true,\n"
    "    headers: { \"x-velmora-route-token\": routeToken },\n"
    "    api: \"openai-codex-responses\",\n"
    "    streamSimple: (model, context, options) => streamCodex(model, context, { ...options, "
    "transport: \"sse\" }),\n"
    "    models: ";
constexpr std::string_view kModuleTail =
    "\n"
    "  });\n"
    "}\n";

bool is_option(const std::string& arg, std::string_view name) {
  return arg == name ||
         (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=');
}

}  // namespace

bool names_provider(std::span<const std::string> user_args) {
  return std::any_of(user_args.begin(), user_args.end(), [](const std::string& arg) {
    return is_valid_utf8(arg) && is_option(arg, "--provider");
  });
}

json pi_model_catalog(std::span<const PiModel> models) {
  json catalog = json::array();
  for (const auto& model : models) {
    catalog.push_back({
        {"contextWindow", model.context_window},
        {"cost", {{"cacheRead", 0}, {"cacheWrite", 0}, {"input", 0}, {"output", 0}}},
        {"id", model.id},
        {"input", json::array({"text", "image"})},
        {"maxTokens", model.max_output_tokens},
        {"name", model.name},
        {"reasoning", true},
    });
  }
  return catalog;
}

std::string pi_placeholder_token(std::string_view claim_namespace) {
  json claims = json::object();
  claims[std::string(claim_namespace)] = {{"chatgpt_account_id", "velmora"}};
  // The namespace is a fixed setting of the program, so encoding cannot meet invalid UTF-8.
  const std::string payload = claims.dump(-1, ' ', false, json::error_handler_t::replace);
  return base64url_encode("{}") + "." + base64url_encode(payload) + ".signature";
}

std::string pi_extension_module(std::string_view placeholder_token, std::string_view base_url_json,
                                std::string_view catalog_json) {
  std::string out;
  out.reserve(kModuleHead.size() + kModuleAfterToken.size() + kModuleAfterBaseUrl.size() +
              kModuleTail.size() + placeholder_token.size() + base_url_json.size() +
              catalog_json.size());
  out.append(kModuleHead);
  out.append(kRouteTokenVariable);
  out.append(kModuleAfterRead);
  out.append(kRouteTokenVariable);
  out.append(kModuleAfterDelete);
  out.append(placeholder_token);
  out.append(kModuleAfterToken);
  out.append(base_url_json);
  out.append(kModuleAfterBaseUrl);
  out.append(catalog_json);
  out.append(kModuleTail);
  return out;
}

std::vector<std::string> pi_arguments(const std::string& module_path,
                                      std::string_view default_model,
                                      std::span<const std::string> user_args) {
  std::vector<std::string> out{"-e", module_path, "--provider", "velmora"};
  const bool names_model = std::any_of(
      user_args.begin(), user_args.end(),
      [](const std::string& arg) { return arg == "--model" || arg.starts_with("--model="); });
  if (!names_model) {
    out.emplace_back("--model");
    out.emplace_back(default_model);
  }
  out.insert(out.end(), user_args.begin(), user_args.end());
  return out;
}

}  // namespace velmora
