#include "oauth/outside_request.hpp"

#include <fmt/format.h>

#include "platform/net/http/status_phrase.hpp"

namespace velmora {
namespace {

/// Why a request to an outside server got no response.
std::string_view outside_transport_text(TransportError error) {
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

}  // namespace

CommandError transport_failure(std::string_view label, TransportError error) {
  return CommandError::message(fmt::format("{}: {}", label, outside_transport_text(error)));
}

Result<nlohmann::json> request_json(const HttpClient& client, const HttpRequest& request,
                                    std::string_view label) {
  // The callbacks capture the label as a view, so its characters must outlive the exchange.
  const CallFailures failures{
      label, [label](TransportError error) { return transport_failure(label, error); },
      [label](const HttpResponse& response) {
        return CommandError::message(
            fmt::format("{}: HTTP {}", label, status_with_reason(response.status)));
      }};
  return send_and_decode(client, request, failures, JsonKeys::LastWins);
}

}  // namespace velmora
