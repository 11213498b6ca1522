/*
 * Scans a CMake cache line by line for one entry and returns its value.
 */
#include "support/release.hpp"

#include <fstream>

namespace velmora::testing {

std::string cached_setting(const std::string& build_dir, const std::string& name) {
  std::ifstream cache(build_dir + "/CMakeCache.txt");
  for (std::string line; std::getline(cache, line);) {
    // The colon ends the name, so `FOO` does not match `FOO_BAR:STRING=1`.
    if (!line.starts_with(name + ":")) continue;
    const auto equals = line.find('=');
    if (equals != std::string::npos) return line.substr(equals + 1);
  }
  return "";
}

}  // namespace velmora::testing
