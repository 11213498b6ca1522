/*
 * Keeps the provider's tokens fresh for commands that act as the signed-in user.
 * `load_and_refresh` reads the stored record, exchanges its refresh token for new tokens, puts
 * them into the record and saves it before returning it. The exchange itself takes its settings
 * and token as arguments, so sign-in can use it before a record exists.
 */
#include "control_plane/provider_session.hpp"

#include "config/config_store.hpp"
#include "control_plane/request.hpp"
#include "platform/net/url/url.hpp"

namespace velmora {

Result<StackTokens> refresh_provider_session(const HttpClient& client, const Settings& settings,
                                             const ProviderSettings& provider,
                                             std::string_view refresh_token) {
  constexpr std::string_view kLabel = "refresh velmora session";
  HttpRequest request;
  request.method = "POST";
  request.url = join_url(provider.api_url, "/auth/oauth/token");
  request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  // The provider's project stands in as the OAuth client: its identifier is the client id and its
  // publishable key the client secret.
  request.body = serialize_form({
      {"grant_type", "refresh_token"},
      {"refresh_token", std::string(refresh_token)},
      {"client_id", provider.project_id},
      {"client_secret", provider.publishable_client_key},
  });
  return request_result<StackTokens>(client, request, kLabel, settings, decode_stack_tokens);
}

Result<Config> load_signed_in_config(const Environment& env) {
  auto config = load_config(env);
  if (!config) return fail(config.error());
  // A missing file loads as an empty record and not as an error, so this check is what turns it
  // into the not-signed-in message.
  if (!config->signed_in()) return fail(std::string(kNotSignedIn));
  return config;
}

Result<Config> load_and_refresh(Context& ctx) {
  auto config = load_signed_in_config(ctx.env);
  if (!config) return config;
  auto client = service_client(ctx);
  if (!client) return fail(client.error());
  auto tokens = refresh_provider_session(*client, ctx.settings, provider_settings_of(*config),
                                         config->stackRefreshToken);
  if (!tokens) return fail(tokens.error());
  config->stackAccessToken = tokens->access_token;
  // An answer without a refresh token leaves the stored one in place; overwriting it with nothing
  // would make the next refresh impossible.
  if (tokens->refresh_token) config->stackRefreshToken = *tokens->refresh_token;
  if (auto saved = save_config(ctx.env, *config); !saved) return fail(saved.error());
  return config;
}

}  // namespace velmora
