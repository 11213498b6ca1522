#pragma once

// The conventions of every service call: the client, the failure sentences, sending and decoding.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "context/command_http.hpp"
#include "context/context.hpp"
#include "context/settings.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"
#include "platform/net/http/json_exchange.hpp"

namespace velmora {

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

/// How a service call under `label` words its failures: the network failure message, the
/// status message and the invalid-response message.
CallFailures service_failures(std::string_view label, const Settings& settings);

/// A 2xx response's body as any JSON document; otherwise the status message. A body that is
/// not JSON is "{label}: invalid response: error decoding response body".
Result<nlohmann::json> read_json_value(const HttpResponse& response, std::string_view label,
                                       const Settings& settings);

/// Sends once, then reads the answer as `read_json_value` does.
Result<nlohmann::json> request_json_value(const HttpClient& client, const HttpRequest& request,
                                          std::string_view label, const Settings& settings);

/// `body` (a 2xx answer read strictly: repeated keys refused) decoded into a record by `decode`,
/// which returns nothing for a missing or mistyped required key. A failure to decode is
/// "{label}: invalid response: error decoding response body".
template <class T>
Result<T> decode_record(Result<nlohmann::json> body, std::string_view label,
                        const std::function<std::optional<T>(const nlohmann::json&)>& decode) {
  if (!body) return fail(body.error());
  auto record = decode(*body);
  if (!record) return fail(invalid_response(label));
  return std::move(*record);
}

/// A 2xx response's body decoded strictly into a record by `decode` (see `decode_record`);
/// otherwise the status message.
template <class T>
Result<T> read_result(const HttpResponse& response, std::string_view label,
                      const Settings& settings,
                      const std::function<std::optional<T>(const nlohmann::json&)>& decode) {
  return decode_record<T>(
      decode_answer(response, service_failures(label, settings), JsonKeys::Unique), label, decode);
}

/// Sends once, then reads the answer as `read_result` does.
template <class T>
Result<T> request_result(const HttpClient& client, const HttpRequest& request,
                         std::string_view label, const Settings& settings,
                         const std::function<std::optional<T>(const nlohmann::json&)>& decode) {
  return decode_record<T>(
      send_and_decode(client, request, service_failures(label, settings), JsonKeys::Unique), label,
      decode);
}

}  // namespace velmora
