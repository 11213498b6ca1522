#include "control_plane/provider/signed_in_session.hpp"

#include "config/config_store.hpp"
#include "context/command_http.hpp"

namespace velmora {

Result<SignedInSession> open_session(Context& ctx) {
  auto config = load_config(ctx.env);
  if (!config) return fail(config.error());
  auto client = command_http_client(ctx);
  if (!client) return fail(client.error());
  return SignedInSession{std::move(*config), std::move(*client)};
}

Result<SignedInSession> open_signed_in_session(Context& ctx) {
  auto config = load_signed_in_config(ctx.env);
  if (!config) return fail(config.error());
  auto client = command_http_client(ctx);
  if (!client) return fail(client.error());
  return SignedInSession{std::move(*config), std::move(*client)};
}

}  // namespace velmora
