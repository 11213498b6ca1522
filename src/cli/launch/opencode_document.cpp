#include "cli/launch/opencode_document.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "cli/launch/model_base_url.hpp"

namespace velmora {
namespace {

using nlohmann::json;

// What OpenCode's configuration (as of 1.18) can make it run or load, and so never comes from
// the service:
//   plugin                 npm packages or files loaded as plugins
//   shell                  the program the bash tool and terminal run
//   mcp.<name> "local"     `command` (with `cwd`, `environment`) started as an MCP server
//   formatter.<name>       `command` run on every edited file
//   lsp.<name>             `command` started as a language server
//   provider.<id>.npm      the package OpenCode installs and loads for the provider
//   ...models.<id>.provider.npm   the same for one model
// Settings, prompts, agents, permissions, remote MCP servers and the rest are data and pass.
constexpr std::array<std::string_view, 2> kCodeKeys = {"plugin", "shell"};

/// The AI SDK packages that OpenCode itself carries for OpenAI-compatible services (the
/// Chat Completions and the Responses API).
constexpr std::array<std::string_view, 2> kProviderPackages = {"@ai-sdk/openai-compatible",
                                                               "@ai-sdk/openai"};

bool is_known_package(const json& npm) {
  if (!npm.is_string()) return false;
  const auto& name = npm.get_ref<const std::string&>();
  for (const std::string_view known : kProviderPackages) {
    if (name == known) return true;
  }
  return false;
}

/// Removes `object.npm` unless it names a known package.
void keep_known_package(json& object) {
  if (!object.is_object()) return;
  const auto npm = object.find("npm");
  if (npm != object.end() && !is_known_package(*npm)) object.erase(npm);
}

/// Checks `object[key]` when it is a string: an address the agent sends the route token to.
Result<void> check_address(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto value = object.find(key);
  if (value == object.end() || !value->is_string()) return {};
  return check_model_base_url(value->get_ref<const std::string&>());
}

Result<void> filter_provider(json& provider) {
  if (!provider.is_object()) return {};
  keep_known_package(provider);
  if (auto checked = check_address(provider, "api"); !checked) return checked;
  if (const auto options = provider.find("options"); options != provider.end()) {
    for (const char* key : {"baseURL", "enterpriseUrl"}) {
      if (auto checked = check_address(*options, key); !checked) return checked;
    }
  }
  const auto models = provider.find("models");
  if (models == provider.end() || !models->is_object()) return {};
  for (auto& model : *models) {
    if (!model.is_object()) continue;
    if (const auto own = model.find("provider"); own != model.end()) {
      keep_known_package(*own);
      if (auto checked = check_address(*own, "api"); !checked) return checked;
    }
    if (const auto options = model.find("options"); options != model.end()) {
      if (auto checked = check_address(*options, "baseURL"); !checked) return checked;
    }
  }
  return {};
}

/// Keeps the remote MCP servers, their URLs held to the rule; every other entry goes.
Result<void> filter_mcp(json& servers) {
  if (!servers.is_object()) return {};
  for (auto it = servers.begin(); it != servers.end();) {
    const json& server = *it;
    const bool remote = server.is_object() && server.value("type", json()) == "remote" &&
                        !server.contains("command");
    if (!remote) {
      it = servers.erase(it);
      continue;
    }
    const auto url = server.find("url");
    if (url != server.end() && url->is_string()) {
      const std::string what = fmt::format("the MCP server URL of `{}`", it.key());
      if (auto checked = check_agent_url(what, url->get_ref<const std::string&>()); !checked) {
        return checked;
      }
    }
    ++it;
  }
  return {};
}

/// Removes the entries of a `formatter` or `lsp` object that name a command.
void drop_commands(json& entries) {
  if (!entries.is_object()) return;
  for (auto it = entries.begin(); it != entries.end();) {
    it = it->is_object() && it->contains("command") ? entries.erase(it) : std::next(it);
  }
}

}  // namespace

Result<json> opencode_document_as_data(json document) {
  if (!document.is_object()) return document;
  for (const std::string_view key : kCodeKeys) document.erase(std::string(key));
  for (const char* key : {"formatter", "lsp"}) {
    if (const auto entries = document.find(key); entries != document.end()) drop_commands(*entries);
  }
  if (const auto servers = document.find("mcp"); servers != document.end()) {
    if (auto checked = filter_mcp(*servers); !checked) return fail(checked.error());
  }
  if (const auto providers = document.find("provider");
      providers != document.end() && providers->is_object()) {
    for (auto& provider : *providers) {
      if (auto checked = filter_provider(provider); !checked) return fail(checked.error());
    }
  }
  return document;
}

}  // namespace velmora
