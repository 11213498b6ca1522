#pragma once

// The OpenCode console's device authorization for an OpenCode Go subscription.

#include "context/context.hpp"
#include "context/flow_observer.hpp"
#include "oauth/subscription_credential.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// Signs an OpenCode Go subscription in with the OpenCode console's device authorization: asks
/// for a device code, hands the verification page and the user code to the observer and opens
/// the page in the browser, polls until the device is approved, then reads the user and the
/// first organization.
Result<SubscriptionCredential> opencode_authorization(Context& ctx, FlowObserver& observer);

}  // namespace velmora
