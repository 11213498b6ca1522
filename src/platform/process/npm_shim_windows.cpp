/*
 * Forms one candidate path for each directory the search path yields, in the same order, without
 * checking here that the file exists.
 */
#include "platform/process/npm_shim.hpp"
#include "platform/process/search_path.hpp"

namespace velmora {

std::vector<std::string> npm_shim_candidates(std::string_view path_variable,
                                             std::string_view name) {
  const std::string file = std::string(name) + ".cmd";
  std::vector<std::string> out;
  for (auto& directory : windows_search_directories(path_variable)) {
    out.push_back(windows_join(std::move(directory), file));
  }
  return out;
}

}  // namespace velmora
