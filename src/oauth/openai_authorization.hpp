#pragma once

// The OpenAI authorization-code flow with PKCE for a Codex subscription.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "context/context.hpp"
#include "context/flow_observer.hpp"
#include "oauth/subscription_credential.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

/// The loopback ports registered for the Codex CLI's client, tried in this order.
inline constexpr std::array<std::uint16_t, 2> kCodexCallbackPorts = {1455, 1457};

/// Signs a ChatGPT subscription in with OpenAI's authorization-code flow with PKCE: a callback
/// server on 127.0.0.1 (first free port of `ports`), the URL handed to the observer and opened
/// in the browser, at most 300 seconds of waiting for the callback, the token exchange, and the
/// account read from the ID token. The callback server is closed on every path out.
Result<SubscriptionCredential> openai_authorization(
    Context& ctx, FlowObserver& observer, std::array<std::uint16_t, 2> ports = kCodexCallbackPorts);

/// The account identifier of an OpenAI ID token's claims: the top-level `chatgpt_account_id`
/// if present, else the one inside the auth namespace claim `namespace_claim`; when that value
/// is not a string, the `id` of the first of `organizations`. Nothing when none applies.
std::optional<std::string> openai_account_id(const nlohmann::json& claims,
                                             std::string_view namespace_claim);

}  // namespace velmora
