#include "cli/handlers.hpp"
#include "control_plane/sign_out.hpp"

namespace velmora {

// Signs the machine out locally, then revokes its tokens remotely as far as possible.
Result<ExitStatus> run_logout(Context& ctx, Args args) {
  if (!args.empty()) return fail("usage: vl logout");
  if (auto outcome = sign_out(ctx); !outcome) return fail(outcome.error());
  return 0;
}

}  // namespace velmora
