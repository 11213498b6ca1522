#pragma once

// The extension module that gives Pi the velmora provider, and the options it refuses.

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control_plane/records/pi_models.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// The refusal of a user's own "--provider" option under `vl pi`.
inline constexpr std::string_view kPiProviderFixed =
    "`vl pi` fixes the provider to velmora; use bare `pi` for another provider";

/// True when some valid UTF-8 user argument is "--provider" or begins with "--provider=".
bool names_provider(std::span<const std::string> user_args);

/// Pi's model catalog: one object per model with the members contextWindow, cost, id, input,
/// maxTokens, name and reasoning, in that order.
nlohmann::json pi_model_catalog(std::span<const PiModel> models);

/// A token shaped like a signed JSON web token that Pi accepts as its API key: base64url of
/// "{}", of {"{claim_namespace}":{"chatgpt_account_id":"velmora"}}, and the word "signature".
std::string pi_placeholder_token(std::string_view claim_namespace);

/// The TypeScript extension module that registers the `velmora` provider with Pi. It keeps the
/// route token from Pi's environment in memory and, when the service answers a model request
/// with 401, runs the program at `helper_json` with the hidden word for a fresh token and sends
/// the request once more. The arguments are inserted as they are: `helper_json`,
/// `base_url_json` and `catalog_json` are JSON texts.
std::string pi_extension_module(std::string_view placeholder_token, std::string_view helper_json,
                                std::string_view base_url_json, std::string_view catalog_json);

/// Pi's arguments: "-e" and the module's path, "--provider velmora", then "--model" and the
/// default model unless a user argument is "--model" or begins with "--model=", then the user's.
std::vector<std::string> pi_arguments(const std::string& module_path,
                                      std::string_view default_model,
                                      std::span<const std::string> user_args);

}  // namespace velmora
