/*
 * Picks the team by matching the provider's list against a claim in the access token. The claim is
 * unverified, but it can only select among the listed teams, not add one.
 */
#include "control_plane/sign_in/team_choice.hpp"

#include "platform/text/json.hpp"
#include "platform/text/token_payload.hpp"

namespace velmora {

std::optional<std::string> selected_team_claim(std::string_view access_token) {
  const auto claims = decode_token_payload(access_token, PayloadBits::Ignored);
  if (!claims) return std::nullopt;
  return json_read::string_at(*claims, "selected_team_id");
}

Result<StackTeam> choose_team(const std::vector<StackTeam>& teams, std::string_view access_token) {
  // A sole team wins without the token being read, even if its claim names another.
  if (teams.size() == 1) return teams.front();
  if (auto claim = selected_team_claim(access_token)) {
    for (const auto& team : teams) {
      if (team.id == *claim) return team;
    }
  }
  if (teams.empty()) return fail("your velmora account has no teams");
  return fail("multiple velmora teams are available; team selection is required");
}

}  // namespace velmora
