#pragma once

// The sign-in provider's answers, decoded.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

/// The provider's answer to starting a terminal sign-in.
struct CliStart {
  std::string polling_code;
  std::string login_code;
};

/// One poll of a terminal sign-in: "waiting", "success", "expired", "used" or something else.
struct CliPoll {
  std::string status;
  std::optional<std::string> refresh_token;
};

/// Provider tokens from a code exchange or a refresh.
struct StackTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

/// One of the signed-in user's teams at the provider.
struct StackTeam {
  std::string id;
  std::string display_name;
};

/// The provider's team list.
struct TeamEnvelope {
  std::vector<StackTeam> items;
};

/// Strict decoders of the provider's answers: each returns nothing when a required key is missing
/// or has the wrong type.
std::optional<CliStart> decode_cli_start(const nlohmann::json& json);
std::optional<CliPoll> decode_cli_poll(const nlohmann::json& json);
std::optional<StackTokens> decode_stack_tokens(const nlohmann::json& json);
std::optional<TeamEnvelope> decode_team_envelope(const nlohmann::json& json);

}  // namespace velmora
