#include "platform/net/http/http_client.hpp"

#include "platform/net/http/http_policy.hpp"
#include "platform/net/http/http_trace.hpp"

namespace velmora {

HttpClient::HttpClient(std::shared_ptr<const State> state, std::string user_agent,
                       std::chrono::milliseconds timeout, std::shared_ptr<const HttpTrace> trace)
    : state_(std::move(state)),
      user_agent_(std::move(user_agent)),
      timeout_(timeout),
      trace_(std::move(trace)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, TransportError> HttpClient::send(const HttpRequest& request) const {
  // Redirects are followed by the shared rule rather than by the library, so that every hop is
  // held to the https rule and credentials never leave the origin the request started at.
  return follow_redirects(
      request, timeout_, [this](const HttpRequest& hop, std::chrono::milliseconds left) {
        const auto started = std::chrono::steady_clock::now();
        auto result = send_once(hop, left, trace_ != nullptr);
        if (trace_ != nullptr) {
          // Each hop of a redirect chain is its own request, traced with its own URL.
          const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - started);
          const std::expected<int, TransportError> outcome =
              result ? std::expected<int, TransportError>(result->response.status)
                     : std::unexpected(result.error());
          trace_->record(HttpExchange{hop, user_agent_, outcome, elapsed,
                                      result ? std::move(result->headers) : HttpHeaders{}});
        }
        return result;
      });
}

}  // namespace velmora
