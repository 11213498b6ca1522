#pragma once

// The signed-in record as it is stored, for callers that must not change it (the shell
// completions): no lock, no refresh, no save.

#include <chrono>

#include "config/config.hpp"
#include "context/context.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// How a read-only session reaches the service.
struct ReadOnlySessionOptions {
  /// What each request waits at most; a request sent again after a transport failure waits as
  /// long once more.
  std::chrono::milliseconds request_timeout;
};

/// The stored signed-in record and a client for reading with it. Nothing it is used for
/// refreshes a token, renews a route session or writes the record: a request that would need
/// one fails instead.
struct ReadOnlySession {
  Config config;
  HttpClient client;
};

/// Reads the signed-in record (without taking the lock) and builds the client; fails when the
/// machine is not signed in or the client cannot be built.
Result<ReadOnlySession> open_read_only_session(Context& ctx, ReadOnlySessionOptions options);

/// True while the provider access token of `config` can be sent as it is: its `exp` claim (in
/// seconds) is later than `now_ms`. A token without a readable `exp` is not usable.
bool provider_access_usable(const Config& config, std::int64_t now_ms);

}  // namespace velmora
