#pragma once

// The `Config` record: what the program remembers between runs.

#include <array>
#include <string>
#include <string_view>

namespace velmora {

/// Everything the program remembers between runs: the eleven text fields of `config.json`.
/// An empty string means absent.
struct Config {
  std::string apiUrl;
  std::string stackApiUrl;
  std::string stackProjectId;
  std::string stackPublishableClientKey;
  std::string stackAccessToken;
  std::string stackRefreshToken;
  std::string teamId;
  std::string teamName;
  std::string routeToken;
  std::string routeTokenExpiresAt;
  std::string openaiBaseUrl;

  /// Signed in means a provider refresh token, a team and a route token are all present.
  bool signed_in() const {
    return !stackRefreshToken.empty() && !teamId.empty() && !routeToken.empty();
  }

  bool operator==(const Config&) const = default;
};

/// The JSON keys of `Config`, in file order, with the member each one names.
struct ConfigField {
  std::string_view key;
  std::string Config::*member;
};

inline constexpr std::array<ConfigField, 11> kConfigFields{{
    {"apiUrl", &Config::apiUrl},
    {"stackApiUrl", &Config::stackApiUrl},
    {"stackProjectId", &Config::stackProjectId},
    {"stackPublishableClientKey", &Config::stackPublishableClientKey},
    {"stackAccessToken", &Config::stackAccessToken},
    {"stackRefreshToken", &Config::stackRefreshToken},
    {"teamId", &Config::teamId},
    {"teamName", &Config::teamName},
    {"routeToken", &Config::routeToken},
    {"routeTokenExpiresAt", &Config::routeTokenExpiresAt},
    {"openaiBaseUrl", &Config::openaiBaseUrl},
}};

}  // namespace velmora
