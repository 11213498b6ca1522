#pragma once

// The program's built-in addresses and values (`Settings`), one struct.

#include <chrono>
#include <string>

#include "platform/text/redaction.hpp"

namespace velmora {

/// The built-in addresses and values of the program. Defaults come from the build; tests point
/// them at loopback servers and shorten the time-outs.
struct Settings {
  std::string version;            ///< "0.2.3"
  std::string user_agent;         ///< "velmora/0.2.3"
  std::string hosted_url;         ///< the hosted service's base URL
  std::string pricing_url;        ///< the maker's pricing page
  std::string openai_auth_url;    ///< the OpenAI authorization server
  std::string codex_client_id;    ///< the Codex CLI's OAuth client id
  std::string openai_auth_claim;  ///< the OpenAI auth claim namespace of access tokens
  std::string opencode_console_url;
  /// Prefixes of words that are redacted from server messages and the request trace.
  TokenPrefixes token_prefixes;
  /// Total time-out of one request, and of the revocation requests of sign-out.
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds signout_timeout{2'000};
  /// How long a command that changes the stored credentials waits for another to let go of the
  /// config lock before it gives up, having sent nothing.
  std::chrono::milliseconds config_lock_wait{30'000};
};

/// The settings this build was made with.
Settings default_settings();

}  // namespace velmora
