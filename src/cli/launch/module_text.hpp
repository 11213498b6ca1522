#pragma once

// What the modules `vl` writes for the agents (Pi's extension, OpenCode's plugin) share: their
// slots filled in order, and the renewal of the route token through this program.

#include <span>
#include <string>
#include <string_view>

namespace velmora {

/// The JavaScript both modules renew the route token with, at the top level of a module that
/// has `execFile` (from "node:child_process") and `velmora` (this program's path) in scope:
/// `renewRouteToken()` runs `velmora __route-token` directly, never through a shell, and
/// resolves to the token it printed; refusals that meet one renewal under way wait for it.
inline constexpr std::string_view kRouteTokenRenewalScript =
    R"(// velmora itself (started directly, never through a shell) prints a fresh route token;
// refusals that meet one renewal under way wait for it.
let renewal = null;
const renewRouteToken = () => renewal ??= new Promise((resolve, reject) => {
  execFile(velmora, ["__route-token"], { encoding: "utf8", timeout: 60000, windowsHide: true }, (error, stdout, stderr) => {
    renewal = null;
    const token = String(stdout).trim();
    if (error || !token) reject(new Error(String(stderr).trim() || "velmora could not renew the route token"));
    else resolve(token);
  });
});
)";

/// `text` with each of `slots` (in the order they appear, each once) replaced by the value at the
/// same place of `values`. A value put into a slot is never searched again, so a value that
/// happens to spell a later slot's name stays as it is.
std::string fill_slots(std::string_view text, std::span<const std::string_view> slots,
                       std::span<const std::string_view> values);

}  // namespace velmora
