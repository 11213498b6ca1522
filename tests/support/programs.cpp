/*
 * Tries the PATH directories in order and returns the first candidate this process may execute.
 */
#include "support/programs.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace velmora::testing {

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    // At the last entry `colon` is npos, so `substr` takes all that remains. An empty entry means
    // the current directory.
    const std::string dir(rest.substr(0, colon));
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return "";
    rest = rest.substr(colon + 1);
  }
}

}  // namespace velmora::testing
