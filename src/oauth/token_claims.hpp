#pragma once

// The claims of an OpenAI token, read without verifying it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace velmora {

/// The unverified claims of an OpenAI token: its payload (see `decode_token_payload`) with the
/// bits its last character does not use required to be zero.
std::optional<nlohmann::json> decode_token_claims(std::string_view token);

}  // namespace velmora
