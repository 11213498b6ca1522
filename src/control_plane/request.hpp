#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "context/context.hpp"
#include "context/settings.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// A fresh client for a service call, with the usual request time-out.
Result<HttpClient> service_client(const Context& ctx);

/// A fresh client for a service call that waits at most `timeout` per request.
Result<HttpClient> service_client(const Context& ctx, std::chrono::milliseconds timeout);

/// True for a 2xx status.
bool is_success(int status);

/// "{label}: {sentence}" for a request that got no response.
std::string network_failure_message(std::string_view label, TransportError error);

/// Sends once; no response is the network failure message under `label`.
Result<HttpResponse> send_request(const HttpClient& client, const HttpRequest& request,
                                  std::string_view label);

/// Sends, and sends a copy once more at once after a transport failure or a 408, 425, 500,
/// 502, 503 or 504 answer. The second outcome is final. Never more than two attempts.
Result<HttpResponse> send_with_retry(const HttpClient& client, const HttpRequest& request,
                                     std::string_view label);

/// The status message of an unsuccessful answer under `label`, its body read as JSON if it is.
CommandError status_failure(const HttpResponse& response, std::string_view label,
                            const Settings& settings);

/// The message of an invalid-response failure under `label`.
std::string invalid_response_message(std::string_view label);

/// A 2xx response's body as any JSON document; otherwise the status message. A body that is
/// not JSON is "{label}: invalid response: error decoding response body".
Result<nlohmann::json> read_json_value(const HttpResponse& response, std::string_view label,
                                       const Settings& settings);

/// Non-template part of `read_result`: the strictly parsed body of a 2xx answer, or the error.
Result<nlohmann::json> read_strict_body(const HttpResponse& response, std::string_view label,
                                        const Settings& settings);

/// A 2xx response's body decoded strictly into a record by `decode` (which returns nothing for
/// a missing or mistyped required key; repeated keys are refused before it runs); otherwise the
/// status message. A failure to decode is "{label}: invalid response: error decoding response
/// body".
template <class T>
Result<T> read_result(const HttpResponse& response, std::string_view label,
                      const Settings& settings,
                      const std::function<std::optional<T>(const nlohmann::json&)>& decode) {
  auto body = read_strict_body(response, label, settings);
  if (!body) return fail(body.error());
  auto record = decode(*body);
  if (!record) return fail(invalid_response_message(label));
  return std::move(*record);
}

}  // namespace velmora
