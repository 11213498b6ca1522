#include "cli/handlers.hpp"

namespace velmora {

// Not built yet: the command reports that it is unavailable.
Result<ExitStatus> run_login(Context&, Args) { return fail(unavailable_command("login")); }

}  // namespace velmora
