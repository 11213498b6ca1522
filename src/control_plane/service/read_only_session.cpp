#include "control_plane/service/read_only_session.hpp"

#include "config/config_store.hpp"
#include "context/command_http.hpp"
#include "platform/text/token_payload.hpp"

namespace velmora {

Result<ReadOnlySession> open_read_only_session(Context& ctx, ReadOnlySessionOptions options) {
  auto config = load_signed_in_config(ctx.env);
  if (!config) return fail(config.error());
  auto client = command_http_client(ctx, options.request_timeout);
  if (!client) return fail(client.error());
  return ReadOnlySession{std::move(*config), std::move(*client)};
}

bool provider_access_usable(const Config& config, std::int64_t now_ms) {
  const auto claims = decode_token_payload(config.stackAccessToken, PayloadBits::Ignored);
  if (!claims || !claims->is_object()) return false;
  const auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number()) return false;
  // Whole seconds, as the claim is written; a fraction only moves the end later.
  const double seconds = exp->get<double>();
  return seconds * 1000.0 > static_cast<double>(now_ms);
}

}  // namespace velmora
