#pragma once

// What a command's service calls share: the record it read and the client it built.

#include "config/config.hpp"
#include "context/context.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// The stored record as the command read it (and as its calls have saved it since) and the one
/// client of its service calls. Every call that changes the credentials updates `config`.
struct SignedInSession {
  Config config;
  HttpClient client;
};

/// Reads the stored record once and builds the command's client. Fails with
/// "not signed in; run `vl login`" unless the machine is signed in; nothing is created then.
Result<SignedInSession> open_signed_in_session(Context& ctx);

/// As above, for a command that signs in first when the machine is not signed in: the record
/// may be signed out.
Result<SignedInSession> open_session(Context& ctx);

}  // namespace velmora
