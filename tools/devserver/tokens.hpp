#pragma once

// The random tokens the stand-in hands out.

#include <chrono>
#include <string>

namespace velmora::devserver {

/// `prefix` followed by `bytes` random bytes in lower-case hex.
std::string random_token(const std::string& prefix, std::size_t bytes = 24);

/// A JSON-web-token-shaped access token: unpadded base64url header, payload with `sub`, `exp`,
/// `iat` and (when `selected_team` is not empty) `selected_team_id`, and a random signature.
std::string make_access_token(const std::string& user_id, const std::string& selected_team,
                              std::chrono::system_clock::time_point expires);

/// `when` as ISO 8601 UTC with whole seconds, e.g. "2025-03-01T12:00:00Z".
std::string iso8601_utc(std::chrono::system_clock::time_point when);

}  // namespace velmora::devserver
