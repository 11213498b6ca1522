#include <algorithm>
#include <string>

#include "cli/handlers.hpp"
#include "control_plane/service/route_session.hpp"

namespace velmora {
namespace {

/// True when `token` can stand alone on a line that another program reads back: not empty, and
/// nothing but printable ASCII without spaces.
bool is_plain_token(const std::string& token) {
  return !token.empty() &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

}  // namespace

Result<ExitStatus> run_route_token(Context& ctx, Args args) {
  if (!args.empty()) return fail("usage: vl __route-token");
  auto config = ensure_route_session(ctx);
  if (!config) return fail(config.error());
  if (!is_plain_token(config->routeToken)) {
    return fail("the stored route token is not printable; run `vl login`");
  }
  ctx.console.out(config->routeToken + "\n");
  return 0;
}

}  // namespace velmora
