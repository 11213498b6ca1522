#include "cli/handlers.hpp"
#include "control_plane/sign_in/sign_out.hpp"
#include "platform/text/printable_text.hpp"

namespace velmora {

Result<ExitStatus> run_logout(Context& ctx, Args args) {
  if (!args.empty()) return fail("usage: vl logout");
  auto outcome = sign_out(ctx);
  if (!outcome) return fail(outcome.error());
  if (!outcome->was_signed_in) {
    ctx.console.out("Already logged out.\n");
    return 0;
  }
  if (outcome->revocation_failure) {
    ctx.console.err("warning: local logout completed; remote revocation was unavailable: " +
                    printable_text(*outcome->revocation_failure) + "\n");
  }
  ctx.console.out("Logged out.\n");
  return 0;
}

}  // namespace velmora
