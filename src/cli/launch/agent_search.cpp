#include "cli/launch/agent_search.hpp"

#include <filesystem>

#include "platform/files/program_files.hpp"
#include "platform/process/environment.hpp"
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

Result<std::string> find_real_codex(const Environment& env) {
  auto found = find_on_path(env, "codex");
  if (!found) return fail(std::string(kCodexMissing));
  const auto own = own_program_path();
  if (!own) return *found;
  // Paths compare component by component, so "a//b" and "a/b" are the same place.
  if (resolved_or_given(*found) == resolved_or_given(*own)) {
    return fail(std::string(kCodexResolvesBack));
  }
  // A hard link or a copy of this program under the name `codex` has a path of its own.
  if (is_own_program_file(*found)) return fail(std::string(kCodexResolvesBack));
  return *found;
}

}  // namespace velmora
