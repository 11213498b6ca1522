#include "control_plane/service_records.hpp"

#include "platform/text/json.hpp"

namespace velmora {

using json_read::bool_at;
using json_read::string_at;

std::optional<RouteSession> decode_route_session(const nlohmann::json& json) {
  auto token = string_at(json, "token");
  auto expires = string_at(json, "expiresAt");
  auto base = string_at(json, "openaiBaseUrl");
  if (!token || !expires || !base) return std::nullopt;
  return RouteSession{std::move(*token), std::move(*expires), std::move(*base)};
}

std::optional<RemoveAccountResult> decode_remove_account_result(const nlohmann::json& json) {
  auto last = bool_at(json, "lastAccount");
  if (!last) return std::nullopt;
  RemoveAccountResult result{*last, false};
  // An absent key leaves the flag false, but a key that is present and is not a boolean refuses
  // the whole record, so a malformed answer is not mistaken for "nothing pending".
  if (json.contains("legacyCleanupPending")) {
    auto pending = bool_at(json, "legacyCleanupPending");
    if (!pending) return std::nullopt;
    result.legacyCleanupPending = *pending;
  }
  return result;
}

std::optional<AuthorizedTeamEnvelope> decode_authorized_team_envelope(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto teams = json.find("teams");
  if (teams == json.end() || !teams->is_array()) return std::nullopt;
  AuthorizedTeamEnvelope envelope;
  for (const auto& team : *teams) {
    auto id = string_at(team, "id");
    auto name = string_at(team, "name");
    if (!id || !name) return std::nullopt;
    envelope.teams.push_back({std::move(*id), std::move(*name)});
  }
  return envelope;
}

}  // namespace velmora
