/*
 * Performs a JSON GET authenticated by a route token: it builds a client with the configured
 * time-out, sends the request with retry and decodes the body, returning the first failure. Each
 * call builds its own client, so calls share no connection state here.
 */
#include "cli/launch/route_bearer_get.hpp"

#include "control_plane/headers.hpp"
#include "control_plane/request.hpp"
#include "platform/context.hpp"
#include "platform/http_client.hpp"

namespace velmora {

Result<nlohmann::json> get_with_route_bearer(Context& ctx, const std::string& url,
                                             std::string_view route_token, std::string_view label) {
  auto client = HttpClient::build(ctx, ctx.settings.request_timeout);
  if (!client) return fail(client.error());
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = route_bearer(route_token);
  auto response = send_with_retry(*client, request, label);
  if (!response) return fail(response.error());
  return read_json_value(*response, label, ctx.settings);
}

}  // namespace velmora
