#pragma once

// The stand-in's command line.

#include <optional>
#include <string>
#include <vector>

namespace velmora::devserver {

/// How the stand-in service was asked to run.
struct Options {
  int port = 0;                              ///< 0 picks a free port
  long long route_token_ttl_seconds = 3600;  ///< lifetime of every route token issued
  bool organizations_url = true;             ///< false leaves organizationsUrl out of the config
  std::string selected_team = "team-7";      ///< the access tokens' selected_team_id; "" omits it
  bool rotate_refresh_tokens = false;  ///< each refresh hands out a new refresh token and refuses
                                       ///< the used one, as providers with rotation do
  std::string tls_cert;  ///< PEM certificate chain; with `tls_key`, serve HTTPS instead of http
  std::string tls_key;   ///< PEM private key of `tls_cert`
  /// The base URL the documents advertise instead of the server's own address (for a relay or
  /// proxy in front of it); empty for its own.
  std::string public_url;
};

/// The options of `args` (without the program name), or an error text for a bad command line.
/// `--help` yields the usage text as the error with `help` set.
struct ParsedOptions {
  std::optional<Options> options;
  std::string error;
  bool help = false;
};
ParsedOptions parse_options(const std::vector<std::string>& args);

/// The usage text printed by --help.
extern const char* const kUsage;

}  // namespace velmora::devserver
