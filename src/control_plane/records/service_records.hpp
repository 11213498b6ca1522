#pragma once

// The records the service answers with, decoded: route sessions, removals, authorized teams.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

/// A route token for one organization, as the service issues it.
struct RouteSession {
  std::string token;
  std::string expiresAt;
  std::string openaiBaseUrl;
};

/// The service's answer to removing a subscription.
struct RemoveAccountResult {
  bool lastAccount = false;
  bool legacyCleanupPending = false;
};

/// The service's answer to uploading a subscription.
struct UploadAccountResult {
  /// True only when the answer says `alreadyExists: true`: the same subscription was in the pool
  /// already and is healthy.
  bool alreadyExists = false;
};

/// One organization as `organizationsUrl` lists it.
struct AuthorizedTeam {
  std::string id;
  std::string name;
};

/// The organization list of `organizationsUrl`.
struct AuthorizedTeamEnvelope {
  std::vector<AuthorizedTeam> teams;
};

/// Strict decoders of the service's answers: each returns nothing when a required key is missing
/// or has the wrong type.
std::optional<RouteSession> decode_route_session(const nlohmann::json& json);
std::optional<RemoveAccountResult> decode_remove_account_result(const nlohmann::json& json);
std::optional<AuthorizedTeamEnvelope> decode_authorized_team_envelope(const nlohmann::json& json);

/// The upload answer read leniently: any JSON document is an answer, and anything but a
/// boolean `alreadyExists` reads as a new subscription.
UploadAccountResult read_upload_account_result(const nlohmann::json& json);

}  // namespace velmora
