#pragma once

// Windows' own proxy settings, for requests when no proxy variable is set.

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::windows {

/// What the user's settings say about proxies, read once per client.
struct SystemProxySettings {
  bool detect = false;        ///< "Automatically detect settings"
  std::wstring script;        ///< the PAC file's address ("Use setup script")
  std::string proxy, bypass;  ///< the manual list and its exceptions (see `listed_proxy_for`)

  /// The current user's settings (nothing set when they cannot be read).
  static SystemProxySettings current();
};

/// The proxy ("host:port") the settings give a request to `url` (`scheme`, `host`): the PAC file
/// first, through `session`, then the manual list. Nothing for a direct connection, which a
/// loopback host always gets. "Automatically detect settings" (WPAD) is not followed: looking
/// for a script that is not there holds every command for seconds.
std::optional<std::string> system_proxy_for(const SystemProxySettings& settings, HINTERNET session,
                                            std::string_view url, std::string_view scheme,
                                            std::string_view host);

}  // namespace velmora::windows
