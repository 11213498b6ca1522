#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/command_error.hpp"
#include "platform/http_client.hpp"
#include "platform/settings.hpp"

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

/// The message for an unsuccessful status, ending in " [HTTP {status}]" (or the hosted-plan
/// message alone for 402 "pro_required"). `body` is the parsed error body, if it parsed.
std::string status_message(int status, const nlohmann::json* body, std::string_view label,
                           const Settings& settings);

/// Words of `text` that begin with a token prefix replaced by "[redacted]", and so are tokens
/// glued to punctuation inside a word (`token=vlr_…` reads `token=[redacted]`); words joined by
/// single spaces. Every text a server supplies for a message passes through this.
std::string redact_tokens(std::string_view text, const Settings& settings);

/// Parses `text` as JSON; nothing when it is not one JSON document. With `reject_duplicates`
/// an object with a repeated key anywhere also counts as not parsing.
std::optional<nlohmann::json> parse_json(std::string_view text, bool reject_duplicates);

/// A 2xx response's body as any JSON document; otherwise the status message. A body that is
/// not JSON is "{label}: invalid response: error decoding response body".
Result<nlohmann::json> read_json_value(const HttpResponse& response, std::string_view label,
                                       const Settings& settings);

/// A 2xx response's body decoded strictly into a record by `decode` (which returns nothing for
/// a missing or mistyped required key; repeated keys are refused before it runs); otherwise the
/// status message. A failure to decode is "{label}: invalid response: error decoding response
/// body".
template <class T>
Result<T> read_result(const HttpResponse& response, std::string_view label,
                      const Settings& settings,
                      const std::function<std::optional<T>(const nlohmann::json&)>& decode);

/// The message of an invalid-response failure under `label`.
std::string invalid_response_message(std::string_view label);

/// Non-template part of `read_result`: the strictly parsed body of a 2xx answer, or the error.
Result<nlohmann::json> read_strict_body(const HttpResponse& response, std::string_view label,
                                        const Settings& settings);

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

/// Typed access to the members of a JSON object for record decoding: each returns nothing when
/// the key is missing or holds another type.
namespace json_fields {
std::optional<std::string> string_at(const nlohmann::json& object, std::string_view key);
/// A string, or an explicit "absent" for a missing key or null. Nothing for another type.
std::optional<std::optional<std::string>> optional_string_at(const nlohmann::json& object,
                                                             std::string_view key);
std::optional<std::uint32_t> u32_at(const nlohmann::json& object, std::string_view key);
std::optional<bool> bool_at(const nlohmann::json& object, std::string_view key);
}  // namespace json_fields

}  // namespace velmora
