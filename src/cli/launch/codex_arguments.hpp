#pragma once

// The command line and environment the real Codex is started with.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/launch/route_token_variable.hpp"
#include "cli/launch/token_helper.hpp"

namespace velmora {

/// The variables taken out of the environment of the real Codex that `vl naked` starts, so that
/// nothing routes it through the service by accident.
inline constexpr std::array<std::string_view, 12> kScrubbedVariables{
    "VELMORA_API_URL",
    "VELMORA_DATA_DIR",
    kRouteTokenVariable,
    "VELMORA_QUAYLET_BIN",
    "VL_ACCOUNT",
    "VL_POLICY",
    "QUAYLET_CODEX_ACCOUNT_ID",
    "QUAYLET_CODEX_BASE_URL",
    "QUAYLET_CODEX_SERVER",
    "QUAYLET_CODEX_USER_EMAIL",
    "QUAYLET_CLOUD_CONFIG",
    "QUAYLET_STATE_DIR",
};

/// The Codex subcommands that take configuration overrides after them.
inline constexpr std::array<std::string_view, 6> kCodexSubcommands{
    "e", "exec", "fork", "review", "resume", "app-server"};

/// `text` as a TOML basic string: in double quotation marks, with quotation marks,
/// backslashes and control characters written as backslash escapes.
std::string toml_quoted(std::string_view text);

/// How long Codex lets the token command run: a validation and, after a 401, a renewal (each
/// request with its own 10-second time-out).
inline constexpr int kCodexTokenCommandTimeoutMs = 60000;

/// The provider's credential as a token command: `helper_path` (this program) run with the
/// hidden word, by Codex at its start and again only after the service refused the token
/// (`refresh_interval_ms=0`: never on a timer). One TOML inline table for the key
/// `model_providers.velmora.auth`.
std::string codex_token_command(std::string_view helper_path);

/// The twelve "-c" arguments that give Codex the `velmora` model provider at `base_url`, whose
/// token Codex asks `helper_path` for (`codex_token_command`), so that a session outlives the
/// route token it started with.
std::vector<std::string> codex_provider_overrides(std::string_view base_url,
                                                  std::string_view helper_path);

/// Codex's argument list: when the first user argument is one of the subcommands above, that
/// subcommand, the overrides, then the rest; otherwise the overrides, then every user argument.
std::vector<std::string> codex_arguments(std::span<const std::string> user_args,
                                         std::string_view base_url, std::string_view helper_path);

}  // namespace velmora
