#pragma once

// Requests to the outside authorization servers, and how their failures are worded.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"
#include "platform/net/http/json_exchange.hpp"

namespace velmora {

/// "{label}: {why the request got no response}", in the outside flows' words.
CommandError transport_failure(std::string_view label, TransportError error);

/// Sends `request` to an outside authorization server and parses a 2xx answer as JSON. Fails
/// with "{label}: {transport text}", "{label}: HTTP {status} {reason}" (the body unread) or
/// "{label}: invalid response: error decoding response body".
Result<nlohmann::json> request_json(const HttpClient& client, const HttpRequest& request,
                                    std::string_view label);

}  // namespace velmora
