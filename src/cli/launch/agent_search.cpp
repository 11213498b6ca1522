#include "cli/launch/agent_search.hpp"

#include <filesystem>

#include "platform/base/environment.hpp"
#include "platform/files/places/own_program_path.hpp"
#include "platform/files/places/program_files.hpp"
#include "platform/process/npm_shim.hpp"
#include "platform/process/search_path.hpp"

namespace velmora {
namespace {

/// `path` in canonical form when it can be resolved, otherwise as given.
std::filesystem::path resolved_or_given(const std::string& path) {
  return std::filesystem::path(canonical_path(path).value_or(path));
}

}  // namespace

std::optional<std::string> find_on_path(const Environment& env, std::string_view name) {
  const auto path_variable = env.get("PATH");
  if (!path_variable) return std::nullopt;
  for (auto& candidate : search_candidates(*path_variable, name)) {
    if (is_executable_file(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

std::optional<AgentCommand> find_agent(const Environment& env, std::string_view name) {
  if (auto program = find_on_path(env, name)) return AgentCommand{*program, {}, *program};
  const auto path_variable = env.get("PATH");
  if (!path_variable) return std::nullopt;
  for (const auto& candidate : npm_shim_candidates(*path_variable, name)) {
    if (!is_executable_file(candidate)) continue;
    // The first shim decides: one that cannot be read is no agent, not a reason to look on.
    auto shim = read_npm_shim(candidate);
    if (!shim) return std::nullopt;
    auto node = shim->local_node.empty() ? find_on_path(env, "node") : shim->local_node;
    if (!node) return std::nullopt;
    return AgentCommand{std::move(*node), {shim->script}, shim->script};
  }
  return std::nullopt;
}

Result<AgentCommand> find_real_codex(const Environment& env) {
  auto found = find_agent(env, "codex");
  if (!found) return fail(std::string(kCodexMissing));
  const auto own = own_program_path();
  if (!own) return std::move(*found);
  // Paths compare component by component, so "a//b" and "a/b" are the same place.
  if (resolved_or_given(found->agent_file) == resolved_or_given(*own)) {
    return fail(std::string(kCodexResolvesBack));
  }
  // A hard link or a copy of this program under the name `codex` has a path of its own.
  if (is_own_program_file(found->agent_file)) return fail(std::string(kCodexResolvesBack));
  return std::move(*found);
}

LaunchRequest agent_launch(AgentCommand agent, std::vector<std::string> args) {
  LaunchRequest request;
  request.path = std::move(agent.program);
  request.args = std::move(agent.leading_args);
  request.args.insert(request.args.end(), std::make_move_iterator(args.begin()),
                      std::make_move_iterator(args.end()));
  return request;
}

}  // namespace velmora
