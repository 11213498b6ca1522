#include "cli/launch/opencode_plugin.hpp"

#include "cli/launch/module_text.hpp"

#include <array>

namespace velmora {
namespace {

// The module, with its four slots in the order they appear. A value put into a slot is never
// searched again.
constexpr std::string_view kPluginTemplate =
    R"(// Written by velmora for one OpenCode session and removed when the session ends.
import { execFile } from "node:child_process";

const velmora = %HELPER%;
const providers = %PROVIDERS%;
const baseUrls = %BASE_URLS%;
let routeToken = null;

%RENEWAL%
const routed = (input) => {
  const url = typeof input === "string" ? input : input instanceof URL ? input.href : input?.url;
  return typeof url === "string" && baseUrls.some((base) => url.startsWith(base));
};

const withToken = (input, init) => {
  const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
  headers.set("authorization", `Bearer ${routeToken}`);
  return { ...init, headers };
};

// A model request that the service refuses is sent once more with a renewed token.
const originalFetch = globalThis.fetch;
globalThis.fetch = Object.assign(async (input, init) => {
  if (!routed(input)) return originalFetch(input, init);
  const response = await originalFetch(input, routeToken ? withToken(input, init) : init);
  if (response.status !== 401) return response;
  try {
    routeToken = await renewRouteToken();
  } catch (error) {
    console.error(error.message);
    return response;
  }
  return originalFetch(input, withToken(input, init));
}, originalFetch);

export const VelmoraRouteToken = async () => ({
  "chat.headers": async (input, output) => {
    if (routeToken && providers.includes(input.model?.providerID)) {
      output.headers.Authorization = `Bearer ${routeToken}`;
    }
  },
});
)";

constexpr std::array<std::string_view, 4> kPluginSlots{"%HELPER%", "%PROVIDERS%", "%BASE_URLS%",
                                                       "%RENEWAL%"};

bool is_windows_absolute(std::string_view path) {
  return path.size() >= 3 &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

bool keeps(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
}

}  // namespace

std::string opencode_plugin_module(std::string_view helper_json, std::string_view providers_json,
                                   std::string_view base_urls_json) {
  const std::array<std::string_view, 4> values{helper_json, providers_json, base_urls_json,
                                               kRouteTokenRenewalScript};
  return fill_slots(kPluginTemplate, kPluginSlots, values);
}

RoutedProviders routed_providers(const nlohmann::json& document, std::string_view openai_base_url) {
  RoutedProviders out;
  const auto provider = document.find("provider");
  if (provider != document.end() && provider->is_object()) {
    for (const auto& [id, settings] : provider->items()) {
      out.ids.push_back(id);
      if (!settings.is_object()) continue;
      const auto options = settings.find("options");
      if (options == settings.end() || !options->is_object()) continue;
      const auto base = options->find("baseURL");
      if (base != options->end() && base->is_string() &&
          !base->get_ref<const std::string&>().empty()) {
        out.base_urls.push_back(*base);
      }
    }
  }
  if (!openai_base_url.empty()) out.base_urls.push_back(std::string(openai_base_url));
  return out;
}

std::string file_url(std::string_view path) {
  const bool windows = is_windows_absolute(path);
  std::string out = windows ? "file:///" : "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(windows && c == '\\' ? '/' : c);
    if (keeps(byte)) {
      out.push_back(static_cast<char>(byte));
    } else {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

void add_opencode_plugin(nlohmann::json& document, std::string_view plugin_url) {
  if (!document.is_object()) return;
  auto& plugins = document["plugin"];
  if (!plugins.is_array()) plugins = nlohmann::json::array();
  plugins.push_back(std::string(plugin_url));
}

}  // namespace velmora
