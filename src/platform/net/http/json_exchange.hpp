#pragma once

// Sending a request and decoding its JSON answer, with the caller's failure messages.

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"
#include "platform/text/json.hpp"

namespace velmora {

/// What a call says of an answer that is not the document it expects.
inline constexpr std::string_view kDecodingErrorText = "error decoding response body";

/// True for a 2xx status.
bool is_success(int status);

/// "{label}: invalid response: error decoding response body".
CommandError invalid_response(std::string_view label);

/// How one call words the ways its request can fail. `label` begins the invalid-response
/// message; the two functions word the other failures (and usually begin with it too).
struct CallFailures {
  std::string_view label;
  /// The failure of a request that got no response.
  std::function<CommandError(TransportError)> no_response;
  /// The failure of an answer whose status is not 2xx; its body is left to the function.
  std::function<CommandError(const HttpResponse&)> unsuccessful;
};

/// The body of a 2xx answer as one JSON document read with `keys`; `failures.unsuccessful` for
/// any other status; `invalid_response(failures.label)` for a body that `parse_json` refuses.
Result<nlohmann::json> decode_answer(const HttpResponse& response, const CallFailures& failures,
                                     JsonKeys keys);

/// Sends `request` once, then decodes the answer as `decode_answer` does. A request that gets no
/// response is `failures.no_response`.
Result<nlohmann::json> send_and_decode(const HttpClient& client, const HttpRequest& request,
                                       const CallFailures& failures, JsonKeys keys);

}  // namespace velmora
