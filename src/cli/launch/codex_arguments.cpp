#include "cli/launch/codex_arguments.hpp"

#include <algorithm>

#include "platform/text/quoted_string.hpp"

namespace velmora {

std::string toml_quoted(std::string_view text) { return quote_string(text, ControlEscape::Toml); }

std::string codex_token_command(std::string_view helper_path) {
  return "model_providers.velmora.auth={command=" + toml_quoted(helper_path) + ",args=[" +
         toml_quoted(kRouteTokenWord) +
         "],timeout_ms=" + std::to_string(kCodexTokenCommandTimeoutMs) + ",refresh_interval_ms=0}";
}

std::vector<std::string> codex_provider_overrides(std::string_view base_url,
                                                  std::string_view helper_path) {
  return {
      "-c", R"(model_provider="velmora")",
      "-c", R"(model_providers.velmora.name="velmora")",
      "-c", "model_providers.velmora.base_url=" + toml_quoted(base_url),
      "-c", codex_token_command(helper_path),
      "-c", R"(model_providers.velmora.wire_api="responses")",
      "-c", "model_providers.velmora.supports_websockets=false",
  };
}

std::vector<std::string> codex_arguments(std::span<const std::string> user_args,
                                         std::string_view base_url, std::string_view helper_path) {
  // Only the first argument is compared; a subcommand name is plain ASCII, so a first argument
  // that is not valid UTF-8 can never match and needs no separate test.
  const bool subcommand_first =
      !user_args.empty() && std::find(kCodexSubcommands.begin(), kCodexSubcommands.end(),
                                      user_args.front()) != kCodexSubcommands.end();
  std::vector<std::string> out;
  if (subcommand_first) out.push_back(user_args.front());
  auto overrides = codex_provider_overrides(base_url, helper_path);
  out.insert(out.end(), overrides.begin(), overrides.end());
  out.insert(out.end(), user_args.begin() + (subcommand_first ? 1 : 0), user_args.end());
  return out;
}

}  // namespace velmora
