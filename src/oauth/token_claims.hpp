#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace velmora {

/// The unverified JSON payload of a JWT-shaped token: the second dot-separated piece (or all
/// after the first dot when there is no second), decoded as strict unpadded base64url and parsed
/// as any JSON value. Nothing when the token has no dot, the piece is not canonical base64url,
/// or the bytes are not JSON.
std::optional<nlohmann::json> decode_token_claims(std::string_view token);

}  // namespace velmora
