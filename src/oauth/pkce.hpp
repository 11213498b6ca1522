#pragma once

// The PKCE verifier, challenge and state of one authorization-code flow.

#include <string>
#include <string_view>

#include "platform/base/command_error.hpp"

namespace velmora {

/// The secrets of one authorization-code flow: the PKCE verifier, its S256 challenge and the
/// state value, each 43 base64url characters.
struct PkceValues {
  std::string verifier;
  std::string challenge;
  std::string state;
};

/// A fresh verifier and state (32 random bytes each) and the verifier's challenge.
PkceValues make_pkce_values();

/// The S256 code challenge of `verifier`: its SHA-256 digest in unpadded base64url.
std::string code_challenge(std::string_view verifier);

/// What goes into the OpenAI authorization URL.
struct AuthorizationRequest {
  std::string base_url;  ///< the authorization server, without a trailing slash
  std::string client_id;
  std::string redirect_uri;
  std::string challenge;
  std::string state;
};

/// `{base}/oauth/authorize?` with the ten query pairs of the Codex CLI's sign-in, spaces written
/// as "%20" (the URL holds no '+'). A URL that does not parse fails with the parser's text.
Result<std::string> authorization_url(const AuthorizationRequest& request);

/// True when `a` and `b` hold the same bytes, compared without an early exit.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace velmora
