#pragma once

// The provider session of a signed-in machine: loading the signed-in record and refreshing its
// tokens.

#include <chrono>
#include <string_view>

#include "config/config.hpp"
#include "config/config_store.hpp"
#include "context/context.hpp"
#include "control_plane/headers.hpp"
#include "control_plane/provider_records.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// Exchanges a provider refresh token for fresh tokens (the refresh-token grant, form encoded).
Result<StackTokens> refresh_provider_session(const HttpClient& client, const Settings& settings,
                                             const ProviderSettings& provider,
                                             std::string_view refresh_token);

/// Refreshes the provider session of `config`, the record read under `lock`, and puts the new
/// tokens into it without saving them: the caller saves, through a save made ready before this
/// call, while still holding the lock and the stop signals. A refusal is tried once more with
/// the stored record when a writer that takes no lock replaced the token meanwhile.
Result<void> refresh_provider_tokens(Context& ctx, const ConfigLock& lock, Config& config);

/// Loads the signed-in record, refreshes the provider session, saves the new provider tokens and
/// returns the updated record.
Result<Config> load_and_refresh(Context& ctx);

/// As above, waiting at most `lock_wait` for another command's refresh to finish. Past that
/// nothing has been sent, so nothing is lost by giving up.
Result<Config> load_and_refresh(Context& ctx, std::chrono::milliseconds lock_wait);

}  // namespace velmora
