#include "platform/net/http/json_exchange.hpp"

#include <fmt/format.h>

namespace velmora {

bool is_success(int status) { return status >= 200 && status <= 299; }

CommandError invalid_response(std::string_view label) {
  return CommandError::message(fmt::format("{}: invalid response: {}", label, kDecodingErrorText));
}

Result<nlohmann::json> decode_answer(const HttpResponse& response, const CallFailures& failures,
                                     JsonKeys keys) {
  if (!is_success(response.status)) return fail(failures.unsuccessful(response));
  auto value = parse_json(response.body, keys);
  if (!value) return fail(invalid_response(failures.label));
  return std::move(*value);
}

Result<nlohmann::json> send_and_decode(const HttpClient& client, const HttpRequest& request,
                                       const CallFailures& failures, JsonKeys keys) {
  auto response = client.send(request);
  if (!response) return fail(failures.no_response(response.error()));
  return decode_answer(*response, failures, keys);
}

}  // namespace velmora
