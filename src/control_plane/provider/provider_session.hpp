#pragma once

// The provider session of a signed-in machine: loading the signed-in record and refreshing its
// tokens.

#include <chrono>
#include <string_view>

#include "config/config.hpp"
#include "config/config_store.hpp"
#include "context/context.hpp"
#include "control_plane/provider/credential_transaction.hpp"
#include "control_plane/provider/signed_in_session.hpp"
#include "control_plane/records/provider_records.hpp"
#include "control_plane/requests/headers.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// Exchanges a provider refresh token for fresh tokens (the refresh-token grant, form encoded).
Result<StackTokens> refresh_provider_session(const HttpClient& client, const Settings& settings,
                                             const ProviderSettings& provider,
                                             std::string_view refresh_token);

/// Within `transaction`: refreshes the provider session of its record with `client` and saves
/// the new tokens at once (see `CredentialTransaction::replace`). A refusal is tried once more
/// with the stored record when a writer that takes no lock replaced the token meanwhile.
Result<void> refresh_provider_tokens(CredentialTransaction& transaction, const HttpClient& client);

/// The start of every change that needs a fresh provider session: takes the lock (waiting at
/// most `lock_wait`), reads the record under it, then refreshes the provider tokens with `client`
/// and saves them before anything else is asked. Fails with "not signed in; run `vl login`" when
/// the record under the lock is not signed in.
Result<CredentialTransaction> begin_with_refreshed_provider(Context& ctx, const HttpClient& client,
                                                            std::chrono::milliseconds lock_wait);

/// As above, waiting for the lock as long as the settings say.
Result<CredentialTransaction> begin_with_refreshed_provider(Context& ctx, const HttpClient& client);

/// In a transaction of its own: refreshes the provider session of the stored record and saves
/// the new tokens; `session.config` becomes the record as saved. Fails with
/// "not signed in; run `vl login`" when the record under the lock is not signed in.
Result<void> refresh_session(Context& ctx, SignedInSession& session);

/// Loads the signed-in record, refreshes the provider session, saves the new provider tokens and
/// returns the updated record, waiting at most `lock_wait` for another command's refresh to
/// finish (past that nothing has been sent, so nothing is lost by giving up). For a caller
/// without a session of its own.
Result<Config> load_and_refresh(Context& ctx, std::chrono::milliseconds lock_wait);

/// As above, waiting the settings' `config_lock_wait`.
Result<Config> load_and_refresh(Context& ctx);

}  // namespace velmora
