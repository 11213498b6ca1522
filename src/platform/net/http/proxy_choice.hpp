#pragma once

// Which proxy a request goes through, from the standard proxy variables.

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class Environment;

/// The proxy that the standard variables name for a request to `host` over `scheme` ("http" or
/// "https"), as libcurl reads them: `http_proxy` (or `HTTP_PROXY`) for http, `https_proxy` or
/// `HTTPS_PROXY` for https, else `all_proxy` or `ALL_PROXY`; empty values count as unset.
/// Nothing when no variable names one or when `no_proxy` (or `NO_PROXY`) exempts the host: "*"
/// exempts every host, otherwise a comma-separated list of names, each matching the host itself
/// and its subdomains (a leading '.' is ignored), compared without regard to case.
std::optional<std::string> proxy_for(const Environment& env, std::string_view scheme,
                                     std::string_view host);

/// True when a request to `url` goes direct whatever the proxy variables or the system's
/// settings say: its host is a loopback host, which a proxy would reach as its own machine
/// rather than this one (curl's and WinHTTP's own defaults for `localhost` mean the same).
bool never_through_a_proxy(std::string_view url);

/// True when `no_proxy`, a value of the variable above, exempts `host`.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

/// A proxy URL as the variables give it ("scheme://user:password@host:port/"), in its parts.
struct ProxyServer {
  std::string scheme;     ///< lower case; "http" when the URL names none
  std::string host_port;  ///< "proxy.example:3128", as written
  std::optional<std::string> user;
  std::optional<std::string> password;  ///< both percent-decoded, as libcurl reads them
};
ProxyServer parse_proxy_server(std::string_view proxy);

/// The proxy that a list in the system's notation names for a request to `host` over `scheme`
/// (Windows' own settings): `list` holds "host:port" for every scheme or "scheme=host:port"
/// entries, separated by ';' or blanks ("http=a:3128;https=b:3129"); `bypass` holds the hosts
/// that go direct, separated the same way, with '*' for any run of characters and "<local>"
/// for every name without a dot ("<local>;*.corp.example;10.*"). Nothing when the list names no
/// proxy for the scheme or the host is bypassed.
std::optional<std::string> listed_proxy_for(std::string_view list, std::string_view bypass,
                                            std::string_view scheme, std::string_view host);

}  // namespace velmora
