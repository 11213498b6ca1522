/*
 * Builds a child's "NAME=value" list from the inherited variables that the request neither removes
 * nor replaces, followed by the request's own settings.
 */
#include <algorithm>

#include "platform/base/environment.hpp"
#include "platform/process/process.hpp"

namespace velmora {

std::vector<std::string> child_environment(const LaunchRequest& request, const Environment& env) {
  std::vector<std::string> out;
  for (const auto& [name, value] : env.all()) {
    const bool removed = std::any_of(request.remove_env.begin(), request.remove_env.end(),
                                     [&](const std::string& removed_name) {
                                       return environment_names_equal(removed_name, name);
                                     });
    const bool replaced =
        std::any_of(request.set_env.begin(), request.set_env.end(),
                    [&](const auto& pair) { return environment_names_equal(pair.first, name); });
    if (!removed && !replaced) out.push_back(name + "=" + value);
  }
  // Not checked against `remove_env`: a name in both lists ends up set. With A=1 inherited and A=2
  // set here, only "A=2" goes out.
  for (const auto& [name, value] : request.set_env) out.push_back(name + "=" + value);
  return out;
}

}  // namespace velmora
