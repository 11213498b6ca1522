#pragma once

// The provider session of a signed-in machine: loading the signed-in record and refreshing its
// tokens.

#include <chrono>
#include <functional>
#include <string_view>

#include "config/config.hpp"
#include "config/config_store.hpp"
#include "context/context.hpp"
#include "control_plane/records/provider_records.hpp"
#include "control_plane/requests/headers.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// Exchanges a provider refresh token for fresh tokens (the refresh-token grant, form encoded).
Result<StackTokens> refresh_provider_session(const HttpClient& client, const Settings& settings,
                                             const ProviderSettings& provider,
                                             std::string_view refresh_token);

/// Under the lock (waited for at most `lock_wait`), with stop signals held and the save made
/// ready first: reads the record, refreshes its provider session, then lets `and_then` (when
/// given) make the requests whose answers belong in the same save, and saves the record once.
/// The refreshed tokens are saved even when `and_then` fails; its error is returned then.
/// Returns the record as saved.
Result<Config> refresh_and_save(Context& ctx, std::chrono::milliseconds lock_wait,
                                const std::function<Result<void>(Config&)>& and_then);

/// Loads the signed-in record, refreshes the provider session, saves the new provider tokens and
/// returns the updated record.
Result<Config> load_and_refresh(Context& ctx);

/// As above, waiting at most `lock_wait` for another command's refresh to finish. Past that
/// nothing has been sent, so nothing is lost by giving up.
Result<Config> load_and_refresh(Context& ctx, std::chrono::milliseconds lock_wait);

}  // namespace velmora
