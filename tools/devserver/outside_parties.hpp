#pragma once

// The outside parties the stand-in also plays: the OpenAI authorization server and the OpenCode
// console.

#include <map>
#include <mutex>
#include <string>

#include "devserver/router.hpp"

namespace velmora::devserver {

/// Where the stand-in's OpenAI authorization server lives below the base URL
/// (VELMORA_OPENAI_AUTH_URL = base + this).
inline constexpr const char* kOpenAiAuthPrefix = "/openai-auth";
/// Where the stand-in's OpenCode console lives below the base URL (VELMORA_OPENCODE_URL).
inline constexpr const char* kOpenCodePrefix = "/opencode";

/// The state of the two outside authorization parties the stand-in plays: authorization codes
/// waiting for their exchange, device codes waiting for approval, and issued console tokens.
class OutsideParties {
 public:
  /// An authorization code of the OpenAI authorization server.
  struct PendingCode {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
  };
  /// A device code of the OpenCode console.
  struct Device {
    std::string user_code;
    bool approved = false;
    bool used = false;
  };

  std::mutex mutex;
  std::map<std::string, PendingCode> codes;
  std::map<std::string, Device> devices;              ///< by device code
  std::map<std::string, std::string> console_tokens;  ///< access token -> user id
  int next_account = 1;
};

/// The OpenAI authorization server: an authorize page that sends the browser straight back to
/// the redirect URI with a code and the state, and a token endpoint that checks the PKCE
/// verifier and issues JWT-shaped tokens with an account id and e-mail in the ID token.
void add_openai_auth_routes(Router& router, OutsideParties& parties);

/// The OpenCode console: device codes, a verification page that approves the device, polling
/// answers, the user and its organizations.
void add_opencode_console_routes(Router& router, OutsideParties& parties);

}  // namespace velmora::devserver
