/*
 * Offers no shim files on POSIX, whatever the arguments are.
 */
#include "platform/process/npm_shim.hpp"

namespace velmora {

std::vector<std::string> npm_shim_candidates(std::string_view, std::string_view) { return {}; }

}  // namespace velmora
