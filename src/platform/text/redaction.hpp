#pragma once

// Hiding tokens in text shown to the user.

#include <string>
#include <string_view>

namespace velmora {

/// The beginnings that mark a word as a token in text shown to the user.
struct TokenPrefixes {
  std::string route_token;    ///< the service's route tokens
  std::string sibling_token;  ///< the sibling routing component's tokens
  std::string api_key;        ///< a widely used API-key format
  std::string token_start;    ///< the start of a JSON web token
};

/// Words of `text` that begin with a token prefix replaced by "[redacted]", and so are tokens
/// glued to punctuation inside a word (`token=vlr_…` reads `token=[redacted]`); words joined by
/// single spaces. Every text a server supplies for a message passes through this.
std::string redact_tokens(std::string_view text, const TokenPrefixes& tokens);

}  // namespace velmora
