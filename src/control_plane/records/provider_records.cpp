#include "control_plane/records/provider_records.hpp"

#include "control_plane/records/id_name_list.hpp"
#include "platform/text/json.hpp"

namespace velmora {

using json_read::optional_string_at;
using json_read::string_at;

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
  auto items = decode_id_name_list<StackTeam>(json, "items", "display_name");
  if (!items) return std::nullopt;
  return TeamEnvelope{std::move(*items)};
}

}  // namespace velmora
