#include "control_plane/requests/request.hpp"

#include <fmt/format.h>

#include "control_plane/requests/status_message.hpp"
#include "platform/text/json.hpp"

namespace velmora {
namespace {

bool is_retried_status(int status) {
  switch (status) {
    case 408:
    case 425:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string network_failure_message(std::string_view label, TransportError error) {
  std::string_view sentence;
  switch (error) {
    case TransportError::Timeout:
      sentence = "timed out; check your connection and retry";
      break;
    case TransportError::Connect:
      sentence = "could not connect; check DNS, your network, and the configured server";
      break;
    case TransportError::Send:
      sentence = "could not send the request; check your network and retry";
      break;
    case TransportError::Other:
      sentence = "network request failed; retry shortly";
      break;
  }
  return fmt::format("{}: {}", label, sentence);
}

Result<HttpResponse> send_request(const HttpClient& client, const HttpRequest& request,
                                  std::string_view label) {
  auto response = client.send(request);
  if (!response) return fail(network_failure_message(label, response.error()));
  return std::move(*response);
}

Result<HttpResponse> send_with_retry(const HttpClient& client, const HttpRequest& request,
                                     std::string_view label) {
  const HttpRequest duplicate = request;
  auto first = client.send(request);
  if (first && !is_retried_status(first->status)) return std::move(*first);
  return send_request(client, duplicate, label);
}

CommandError status_failure(const HttpResponse& response, std::string_view label,
                            const Settings& settings) {
  auto body = parse_json(response.body);
  return CommandError::message(
      status_message(response.status, body ? &*body : nullptr, label, settings));
}

CallFailures service_failures(std::string_view label, const Settings& settings) {
  return {label,
          [label](TransportError error) {
            return CommandError::message(network_failure_message(label, error));
          },
          [label, &settings](const HttpResponse& response) {
            return status_failure(response, label, settings);
          }};
}

Result<nlohmann::json> read_json_value(const HttpResponse& response, std::string_view label,
                                       const Settings& settings) {
  return decode_answer(response, service_failures(label, settings), JsonKeys::LastWins);
}

Result<nlohmann::json> request_json_value(const HttpClient& client, const HttpRequest& request,
                                          std::string_view label, const Settings& settings) {
  return send_and_decode(client, request, service_failures(label, settings), JsonKeys::LastWins);
}

}  // namespace velmora
