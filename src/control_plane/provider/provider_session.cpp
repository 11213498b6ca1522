#include "control_plane/provider/provider_session.hpp"

#include "config/config_store.hpp"
#include "control_plane/requests/request.hpp"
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
  request.body = serialize_form({
      {"grant_type", "refresh_token"},
      {"refresh_token", std::string(refresh_token)},
      {"client_id", provider.project_id},
      {"client_secret", provider.publishable_client_key},
  });
  return request_result<StackTokens>(client, request, kLabel, settings, decode_stack_tokens);
}

Result<void> refresh_provider_tokens(CredentialTransaction& transaction, const HttpClient& client) {
  Context& ctx = transaction.context();
  return transaction.replace([&](Config& config) -> Result<void> {
    auto tokens = refresh_provider_session(client, ctx.settings, provider_settings_of(config),
                                           config.stackRefreshToken);
    if (!tokens) {
      // A writer that does not take the lock (an older `vl`) may have rotated the token
      // meanwhile; the refusal of the used one says nothing about the stored one.
      auto stored = load_config(transaction.lock());
      if (!stored || !stored->signed_in() ||
          stored->stackRefreshToken == config.stackRefreshToken) {
        return fail(tokens.error());
      }
      config = std::move(*stored);
      tokens = refresh_provider_session(client, ctx.settings, provider_settings_of(config),
                                        config.stackRefreshToken);
      if (!tokens) return fail(tokens.error());
    }
    config.stackAccessToken = tokens->access_token;
    if (tokens->refresh_token) config.stackRefreshToken = *tokens->refresh_token;
    return {};
  });
}

Result<CredentialTransaction> begin_with_refreshed_provider(Context& ctx, const HttpClient& client,
                                                            std::chrono::milliseconds lock_wait) {
  auto transaction = CredentialTransaction::begin(ctx, lock_wait);
  if (!transaction) return fail(transaction.error());
  if (!transaction->record().signed_in()) return fail(std::string(kNotSignedIn));
  if (auto refreshed = refresh_provider_tokens(*transaction, client); !refreshed) {
    return fail(refreshed.error());
  }
  return transaction;
}

Result<CredentialTransaction> begin_with_refreshed_provider(Context& ctx,
                                                            const HttpClient& client) {
  return begin_with_refreshed_provider(ctx, client, ctx.settings.config_lock_wait);
}

namespace {

/// `refresh_session` with the lock waited for at most `lock_wait`.
Result<void> refresh_session_waiting(Context& ctx, SignedInSession& session,
                                     std::chrono::milliseconds lock_wait) {
  auto transaction = begin_with_refreshed_provider(ctx, session.client, lock_wait);
  if (!transaction) return fail(transaction.error());
  session.config = transaction->record();
  return {};
}

}  // namespace

Result<void> refresh_session(Context& ctx, SignedInSession& session) {
  return refresh_session_waiting(ctx, session, ctx.settings.config_lock_wait);
}

Result<Config> load_and_refresh(Context& ctx, std::chrono::milliseconds lock_wait) {
  // Checked before the lock so that a machine that is not signed in gets nothing written.
  auto session = open_signed_in_session(ctx);
  if (!session) return fail(session.error());
  if (auto refreshed = refresh_session_waiting(ctx, *session, lock_wait); !refreshed) {
    return fail(refreshed.error());
  }
  return std::move(session->config);
}

Result<Config> load_and_refresh(Context& ctx) {
  return load_and_refresh(ctx, ctx.settings.config_lock_wait);
}

}  // namespace velmora
