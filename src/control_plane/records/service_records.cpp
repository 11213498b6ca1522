#include "control_plane/records/service_records.hpp"

#include "control_plane/records/id_name_list.hpp"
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
  if (json.contains("legacyCleanupPending")) {
    auto pending = bool_at(json, "legacyCleanupPending");
    if (!pending) return std::nullopt;
    result.legacyCleanupPending = *pending;
  }
  return result;
}

UploadAccountResult read_upload_account_result(const nlohmann::json& json) {
  return UploadAccountResult{bool_at(json, "alreadyExists").value_or(false)};
}

std::optional<AuthorizedTeamEnvelope> decode_authorized_team_envelope(const nlohmann::json& json) {
  auto teams = decode_id_name_list<AuthorizedTeam>(json, "teams", "name");
  if (!teams) return std::nullopt;
  return AuthorizedTeamEnvelope{std::move(*teams)};
}

}  // namespace velmora
