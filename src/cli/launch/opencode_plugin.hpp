#pragma once

// The OpenCode plugin that `vl opencode` adds to the service's configuration document, which
// renews the session's route token after the service refuses it.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora {

/// The prefix of the plugin file's name in its private session folder.
inline constexpr std::string_view kOpenCodePluginPrefix = "velmora-route-token-";

/// The JavaScript module of the plugin. It holds no token at first: the configured key is used
/// until the service answers a model request of one of the providers in `providers_json` (a JSON
/// array of provider ids) at one of the base URLs in `base_urls_json` (a JSON array) with 401.
/// Then it runs the program at `helper_json` (a JSON string) with the hidden word, sends that
/// request once more with the printed token, and from then on gives every model call of those
/// providers that token as its bearer (OpenCode's `chat.headers` hook) and sends it itself.
std::string opencode_plugin_module(std::string_view helper_json, std::string_view providers_json,
                                   std::string_view base_urls_json);

/// The provider ids of `document` (the keys of its `provider` object) and the base URLs they
/// send model traffic to (each provider's `options.baseURL` when it is a string, and
/// `openai_base_url`), as two JSON arrays.
struct RoutedProviders {
  nlohmann::json ids = nlohmann::json::array();
  nlohmann::json base_urls = nlohmann::json::array();
};
RoutedProviders routed_providers(const nlohmann::json& document, std::string_view openai_base_url);

/// The "file://" URL of the absolute path `path`, as OpenCode names a plugin file: bytes other
/// than ASCII letters, digits and "-._~/:" percent-encoded; a Windows path ("C:\...") written
/// with forward slashes after "file:///".
std::string file_url(std::string_view path);

/// Appends `plugin_url` to the `plugin` list of the configuration `document` (making the list
/// when there is none). Runs after the service's own entries were looked at, so that this
/// program's plugin is the one it adds itself.
void add_opencode_plugin(nlohmann::json& document, std::string_view plugin_url);

}  // namespace velmora
