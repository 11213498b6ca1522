#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "oauth/codex_cli_login.hpp"
#include "support/test_context.hpp"

namespace velmora::testing {

/// The Codex CLI login run in a test context, keeping what it printed and how it was stopped.
struct CodexLoginRun {
  TestContext t;
  std::mutex output_mutex;
  std::string output;
  ExitStatus stop_status = 0;

  /// The credential, or nothing when the login was stopped (its status in `stop_status`).
  Result<std::optional<SubscriptionCredential>> run() {
    auto outcome = codex_cli_login(t.ctx, [this](std::string_view bytes) {
      std::lock_guard lock(output_mutex);
      output.append(bytes);
      return true;
    });
    if (!outcome) return fail(outcome.error());
    stop_status = outcome->stop_status;
    return std::move(outcome->credential);
  }
};

}  // namespace velmora::testing
