#include "oauth/outside_request.hpp"

#include <fmt/format.h>

#include "platform/net/http/status_phrase.hpp"
#include "platform/text/json.hpp"

namespace velmora {

std::string_view transport_error_text(TransportError error) {
  switch (error) {
    case TransportError::Timeout:
      return "error sending request: operation timed out";
    case TransportError::Connect:
      return "error sending request: could not connect";
    case TransportError::Send:
      return "error sending request";
    case TransportError::Other:
      break;
  }
  return "request failed";
}

CommandError transport_failure(std::string_view label, TransportError error) {
  return CommandError::message(fmt::format("{}: {}", label, transport_error_text(error)));
}

CommandError invalid_response(std::string_view label) {
  return CommandError::message(fmt::format("{}: invalid response: {}", label, kDecodingErrorText));
}

Result<nlohmann::json> request_json(const HttpClient& client, const HttpRequest& request,
                                    std::string_view label) {
  auto response = client.send(request);
  if (!response) return fail(transport_failure(label, response.error()));
  if (response->status < 200 || response->status > 299) {
    return fail(fmt::format("{}: HTTP {}", label, status_with_reason(response->status)));
  }
  auto value = parse_json(response->body);
  if (!value) return fail(invalid_response(label));
  return std::move(*value);
}

}  // namespace velmora
