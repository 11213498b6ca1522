#include "context/command_http.hpp"

#include "platform/net/http/http_trace.hpp"

namespace velmora {

Result<HttpClient> command_http_client(const Context& ctx,
                                       std::optional<std::chrono::milliseconds> timeout) {
  return HttpClient::build(
      ctx.settings.user_agent, ctx.env, timeout.value_or(ctx.settings.request_timeout),
      HttpTrace::from_environment(ctx.env, ctx.console, ctx.settings.token_prefixes),
      ctx.http_connections);
}

}  // namespace velmora
