#include "control_plane/provider/provider_session.hpp"

#include <functional>

#include "config/config_store.hpp"
#include "control_plane/requests/request.hpp"
#include "platform/net/url/url.hpp"
#include "platform/process/signals/stop_signal_hold.hpp"

namespace velmora {

Result<StackTokens> refresh_provider_session(const HttpClient& client, const Settings& settings,
                                             const ProviderSettings& provider,
                                             std::string_view refresh_token) {
  constexpr std::string_view kLabel = "refresh velmora session";
  HttpRequest request;
  request.method = "POST";
  request.url = join_url(provider.api_url, "/auth/oauth/token");
  request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  request.body = serialize_form({
      {"grant_type", "refresh_token"},
      {"refresh_token", std::string(refresh_token)},
      {"client_id", provider.project_id},
      {"client_secret", provider.publishable_client_key},
  });
  return request_result<StackTokens>(client, request, kLabel, settings, decode_stack_tokens);
}

Result<Config> load_and_refresh(Context& ctx) { return load_and_refresh(ctx, kConfigLockWait); }

namespace {

/// Refreshes the provider session of `config`, the record read under `lock`, and puts the new
/// tokens into it. A refusal is tried once more with the stored record when a writer that takes
/// no lock replaced the token meanwhile.
Result<void> refresh_provider_tokens(Context& ctx, const ConfigLock& lock, Config& config) {
  auto client = command_http_client(ctx);
  if (!client) return fail(client.error());
  auto tokens = refresh_provider_session(*client, ctx.settings, provider_settings_of(config),
                                         config.stackRefreshToken);
  if (!tokens) {
    // A writer that does not take the lock (a sign-in, an older `vl`) may have rotated the
    // token meanwhile; the refusal of the used one says nothing about the stored one.
    auto stored = load_config(lock);
    if (!stored || !stored->signed_in() || stored->stackRefreshToken == config.stackRefreshToken) {
      return fail(tokens.error());
    }
    config = std::move(*stored);
    tokens = refresh_provider_session(*client, ctx.settings, provider_settings_of(config),
                                      config.stackRefreshToken);
    if (!tokens) return fail(tokens.error());
  }
  config.stackAccessToken = tokens->access_token;
  if (tokens->refresh_token) config.stackRefreshToken = *tokens->refresh_token;
  return {};
}

}  // namespace

Result<Config> refresh_and_save(Context& ctx, std::chrono::milliseconds lock_wait,
                                const std::function<Result<void>(Config&)>& and_then) {
  // The lock spans the refresh and its save: with a provider that rotates refresh tokens, a
  // second command refreshing with the token this one is about to replace would be refused.
  auto lock = lock_config(ctx.env, lock_wait);
  if (!lock) return fail(lock.error());
  auto config = load_config(*lock);
  if (!config) return config;
  if (!config->signed_in()) return fail(std::string(kNotSignedIn));
  // With a provider that rotates refresh tokens, the answer of the refresh is the only copy of
  // the next token: nothing from outside may end the command between sending it and saving
  // that, and the save is made ready before it is sent.
  const StopSignalHold hold;
  auto prepared = prepare_save(ctx.env, *config);
  if (!prepared) return fail(prepared.error());
  if (auto refreshed = refresh_provider_tokens(ctx, *lock, *config); !refreshed) {
    return fail(refreshed.error());
  }
  Result<void> then = {};
  if (and_then) then = and_then(*config);
  // The refreshed tokens are saved even when what came after the refresh failed.
  if (auto saved = save_config(*lock, *config, *prepared); !saved) return fail(saved.error());
  if (!then) return fail(then.error());
  return config;
}

Result<Config> load_and_refresh(Context& ctx, std::chrono::milliseconds lock_wait) {
  // Checked before the lock so that a machine that is not signed in gets nothing written.
  if (auto config = load_signed_in_config(ctx.env); !config) return config;
  return refresh_and_save(ctx, lock_wait, {});
}

}  // namespace velmora
