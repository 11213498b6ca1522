#include "cli/handlers.hpp"

namespace velmora {

// Not built yet: the command reports that it is unavailable.
Result<ExitStatus> run_org(Context&, Args) { return fail(unavailable_command("org")); }

}  // namespace velmora
