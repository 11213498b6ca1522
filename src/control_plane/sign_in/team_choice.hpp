#pragma once

// Which team a sign-in ends with: the one the access token selects, or the user's choice.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control_plane/records/provider_records.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// The `selected_team_id` claim of a provider access token (its payload read as unpadded
/// base64url JSON, unverified); nothing when any step of reading it fails.
std::optional<std::string> selected_team_claim(std::string_view access_token);

/// The team this machine signs in to: the only one; else the one the access token's claim names;
/// else "multiple velmora teams are available; team selection is required" or "your velmora
/// account has no teams".
Result<StackTeam> choose_team(const std::vector<StackTeam>& teams, std::string_view access_token);

}  // namespace velmora
