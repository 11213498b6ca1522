#include "cli/launch/pi_extension.hpp"

#include <algorithm>
#include <array>

#include "cli/launch/module_text.hpp"
#include "cli/launch/route_token_variable.hpp"
#include "platform/text/base64url.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

using nlohmann::json;

// The module, with its slots in the order they appear. A value put into a slot is never
// searched again, so a base URL that happens to spell a slot name stays as it is.
constexpr std::string_view kModuleTemplate =
    R"(import { streamSimpleOpenAICodexResponses as streamCodex, createAssistantMessageEventStream } from "@earendil-works/pi-ai";
import { execFile } from "node:child_process";

// After the service refuses the token, a fresh one from this program.
const velmora = %HELPER%;
%RENEWAL%
export default function (pi) {
  let routeToken = process.env.%VARIABLE%;
  delete process.env.%VARIABLE%;
  if (!routeToken) throw new Error("velmora route token is missing");
  const localAuthToken = "%PLACEHOLDER_TOKEN%";
  const send = (model, context, options, answer) => streamCodex(model, context, {
    ...options,
    transport: "sse",
    headers: { ...options?.headers, "x-velmora-route-token": routeToken },
    onResponse: async (response, responseModel) => {
      answer.status = response.status;
      await options?.onResponse?.(response, responseModel);
    },
  });
  pi.registerProvider("velmora", {
    name: "velmora",
    baseUrl: %BASE_URL%,
    apiKey: localAuthToken,
    authHeader: true,
    api: "openai-codex-responses",
    streamSimple: (model, context, options) => {
      const out = createAssistantMessageEventStream();
      (async () => {
        const first = {};
        for await (const event of send(model, context, options, first)) {
          if (event.type !== "error" || first.status !== 401) {
            out.push(event);
            continue;
          }
          try {
            routeToken = await renewRouteToken();
          } catch (error) {
            event.error.errorMessage = `${event.error.errorMessage}; ${error.message}`;
            out.push(event);
            break;
          }
          for await (const retried of send(model, context, options, {})) out.push(retried);
          break;
        }
        out.end();
      })();
      return out;
    },
    models: %MODEL_CATALOG%
  });
}
)";

constexpr std::array<std::string_view, 7> kModuleSlots{
    "%HELPER%",   "%RENEWAL%",      "%VARIABLE%", "%VARIABLE%", "%PLACEHOLDER_TOKEN%",
    "%BASE_URL%", "%MODEL_CATALOG%"};

// The length test keeps the index in range, and the '=' test rejects longer names: "--provider=x"
// matches "--provider", "--providers" does not.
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
    // Cost, input kinds and reasoning are the same for each model, since PiModel carries no such
    // data. The json object type sorts its keys, so the alphabetical listing here is also the
    // encoded order.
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
  // Base64url text, dots and the last word contain no quotation mark or backslash, so the token
  // fits the module's string literal without escaping.
  return base64url_encode("{}") + "." + base64url_encode(payload) + ".signature";
}

std::string pi_extension_module(std::string_view placeholder_token, std::string_view helper_json,
                                std::string_view base_url_json, std::string_view catalog_json) {
  const std::array<std::string_view, 7> values{helper_json,         kRouteTokenRenewalScript,
                                               kRouteTokenVariable, kRouteTokenVariable,
                                               placeholder_token,   base_url_json,
                                               catalog_json};
  return fill_slots(kModuleTemplate, kModuleSlots, values);
}

std::vector<std::string> pi_arguments(const std::string& module_path,
                                      std::string_view default_model,
                                      std::span<const std::string> user_args) {
  std::vector<std::string> out{"-e", module_path, "--provider", "velmora"};
  const bool names_model = std::any_of(
      user_args.begin(), user_args.end(),
      [](const std::string& arg) { return arg == "--model" || arg.starts_with("--model="); });
  // With default "m1", the user argument "--model=m2" suppresses the pair added here, and Pi sees
  // only the user's choice.
  if (!names_model) {
    out.emplace_back("--model");
    out.emplace_back(default_model);
  }
  out.insert(out.end(), user_args.begin(), user_args.end());
  return out;
}

}  // namespace velmora
