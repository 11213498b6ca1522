#pragma once

// The HTTP client a command builds for its requests.

#include <chrono>
#include <optional>

#include "context/context.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// An HTTP client for one of the command's requests: the program's user agent, the proxy and
/// certificate variables of its environment, the command's connections (`Context`), and the
/// request trace on standard error when `VELMORA_DEBUG` asks for it (see `HttpTrace`). Each
/// request waits at most `timeout`, by default the settings' request time-out.
Result<HttpClient> command_http_client(const Context& ctx,
                                       std::optional<std::chrono::milliseconds> timeout = {});

}  // namespace velmora
