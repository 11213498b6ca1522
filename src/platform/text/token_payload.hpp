#pragma once

// The payload of a JWT-shaped token, decoded without verifying it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace velmora {

/// Whether the last base64url character of a token's payload may carry bits that the decoded
/// bytes do not use.
enum class PayloadBits {
  Ignored,     ///< "e31" reads as "e30" does
  MustBeZero,  ///< only the one canonical spelling of the bytes is accepted
};

/// The unverified JSON payload of a JWT-shaped token: the second dot-separated piece (or all
/// after the first dot when there is no second), decoded as unpadded base64url and parsed as any
/// JSON value. Nothing when the token has no dot, the piece is not base64url (as `bits` reads
/// it), or the bytes are not JSON.
std::optional<nlohmann::json> decode_token_payload(std::string_view token, PayloadBits bits);

}  // namespace velmora
