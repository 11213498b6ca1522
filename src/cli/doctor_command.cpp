#include <algorithm>
#include <string>

#include "cli/handlers.hpp"
#include "config/config_store.hpp"
#include "platform/files/file_access.hpp"
#include "platform/files/files.hpp"
#include "platform/text/printable_text.hpp"

namespace velmora {
namespace {

/// One line of the report: the label padded to 20 characters, a space, the value.
std::string doctor_line(std::string_view label, std::string_view value) {
  std::string line(label);
  line.resize(20, ' ');
  line += ' ';
  line += printable_text(value);
  line += '\n';
  return line;
}

/// A warning on standard error for the data folder and `config.json` when the other commands
/// refuse them (another user's, or writable by others), else when users other than the owner
/// may read or write them: the file holds the sign-in's tokens.
void warn_about_open_access(Context& ctx) {
  auto path = config_path(ctx.env);
  if (!path) return;
  const auto refused = config_trust_problems(ctx.env);
  for (const std::string& examined : {parent_directory(*path), *path}) {
    if (examined.empty()) continue;
    const auto problem = std::find_if(refused.begin(), refused.end(),
                                      [&](const TrustProblem& p) { return p.path == examined; });
    if (problem != refused.end()) {
      ctx.console.err("warning: " + printable_text(problem->message) + "\n");
    } else if (const auto mode = open_to_others(examined)) {
      ctx.console.err("warning: " + printable_text(examined) +
                      " can be read or written by other users (mode " + *mode +
                      "); only its owner should have access\n");
    }
  }
}

}  // namespace

Result<ExitStatus> run_doctor(Context& ctx, Args args) {
  if (!args.empty()) return fail("usage: vl doctor");
  auto config = load_config_unchecked(ctx.env);
  if (!config) return fail(config.error());
  warn_about_open_access(ctx);
  const bool signed_in = config->signed_in();
  ctx.console.out(doctor_line("login", signed_in ? "ok" : "not signed in"));
  ctx.console.out(doctor_line("data plane", config->openaiBaseUrl));
  ctx.console.out(doctor_line("control plane", config->apiUrl));
  ctx.console.out(doctor_line("local daemon", "none"));
  return signed_in ? 0u : 1u;
}

}  // namespace velmora
