/*
 * Makes the POSIX rules this system's search, adding no suffix to `name`.
 */
#include "platform/process/search_path.hpp"

namespace velmora {

std::vector<std::string> search_candidates(std::string_view path_variable, std::string_view name) {
  return posix_search_candidates(path_variable, name);
}

}  // namespace velmora
