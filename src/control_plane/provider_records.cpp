#include "control_plane/provider_records.hpp"

#include "control_plane/request.hpp"

namespace velmora {

using json_fields::bool_at;
using json_fields::optional_string_at;
using json_fields::string_at;

std::optional<CliStart> decode_cli_start(const nlohmann::json& json) {
  auto polling = string_at(json, "polling_code");
  auto login = string_at(json, "login_code");
  if (!polling || !login) return std::nullopt;
  return CliStart{std::move(*polling), std::move(*login)};
}

std::optional<CliPoll> decode_cli_poll(const nlohmann::json& json) {
  auto status = string_at(json, "status");
  auto refresh = optional_string_at(json, "refresh_token");
  if (!status || !refresh) return std::nullopt;
  return CliPoll{std::move(*status), std::move(*refresh)};
}

std::optional<StackTokens> decode_stack_tokens(const nlohmann::json& json) {
  auto access = string_at(json, "access_token");
  auto refresh = optional_string_at(json, "refresh_token");
  if (!access || !refresh) return std::nullopt;
  return StackTokens{std::move(*access), std::move(*refresh)};
}

std::optional<TeamEnvelope> decode_team_envelope(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto items = json.find("items");
  if (items == json.end() || !items->is_array()) return std::nullopt;
  TeamEnvelope envelope;
  for (const auto& item : *items) {
    auto id = string_at(item, "id");
    auto name = string_at(item, "display_name");
    if (!id || !name) return std::nullopt;
    envelope.items.push_back({std::move(*id), std::move(*name)});
  }
  return envelope;
}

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
