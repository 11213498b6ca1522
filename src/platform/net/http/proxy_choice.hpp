#pragma once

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

/// True when `no_proxy`, a value of the variable above, exempts `host`.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

}  // namespace velmora
