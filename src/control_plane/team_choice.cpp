/*
 * Picks the team to sign in to, using a claim from the access token to settle a choice between
 * several. Failing to read the claim is not an error in itself; it only leaves the choice open.
 */
#include "control_plane/team_choice.hpp"

#include "platform/text/base64url.hpp"
#include "platform/text/json.hpp"

namespace velmora {

std::optional<std::string> selected_team_claim(std::string_view access_token) {
  const auto first_dot = access_token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  auto payload = access_token.substr(first_dot + 1);
  // Without a second dot `find` gives `npos` and the whole rest is kept, so `aa.bb` and `aa.bb.cc`
  // both yield `bb`.
  payload = payload.substr(0, payload.find('.'));
  auto bytes = base64url_decode(payload);
  if (!bytes) return std::nullopt;
  auto claims = parse_json(*bytes);
  if (!claims || !claims->is_object()) return std::nullopt;
  return json_read::string_at(*claims, "selected_team_id");
}

Result<StackTeam> choose_team(const std::vector<StackTeam>& teams, std::string_view access_token) {
  if (teams.size() == 1) return teams.front();
  if (auto claim = selected_team_claim(access_token)) {
    // A claim that names no listed team falls through to the errors below.
    for (const auto& team : teams) {
      if (team.id == *claim) return team;
    }
  }
  if (teams.empty()) return fail("your velmora account has no teams");
  return fail("multiple velmora teams are available; team selection is required");
}

}  // namespace velmora
