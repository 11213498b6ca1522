#pragma once

// Signing the machine out of the service and the sign-in provider.

#include <optional>
#include <string>

#include "context/context.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// What signing out did.
struct SignOutOutcome {
  /// False when the machine was not signed in, so nothing was changed or sent.
  bool was_signed_in = false;
  /// Why remote revocation did not complete, when it did not (the local sign-out stands).
  std::optional<std::string> revocation_failure;
};

/// Signs this machine out: empties the tokens, team and route session locally and saves, then
/// asks the service and its provider to revoke them as a best effort (a failure there is only
/// reported in the outcome).
Result<SignOutOutcome> sign_out(Context& ctx);

}  // namespace velmora
