/*
 * Turns the sign-in provider's JSON answers into typed records. Each decoder reads the members it
 * needs and returns nothing as soon as the shape is wrong, so callers never receive a partly
 * filled record. Members that are not read are ignored.
 */
#include "control_plane/provider_records.hpp"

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
  // An unreadable refresh token rejects the whole answer, while one that is merely absent is
  // passed on as an empty value.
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
  // An empty array is a valid answer and gives an envelope with no teams; a missing one is a
  // failure.
  if (items == json.end() || !items->is_array()) return std::nullopt;
  TeamEnvelope envelope;
  for (const auto& item : *items) {
    auto id = string_at(item, "id");
    auto name = string_at(item, "display_name");
    // One bad element rejects the list: of three teams with the second lacking "display_name",
    // none is returned rather than two.
    if (!id || !name) return std::nullopt;
    envelope.items.push_back({std::move(*id), std::move(*name)});
  }
  return envelope;
}

}  // namespace velmora
