/*
 * Reads release facts from the build tree and source tree so that tests can compare them with
 * packaged files.
 */
#include "support/release.hpp"

#include <fstream>
#include <iterator>

namespace velmora::testing {

std::string cached_setting(const std::string& build_dir, const std::string& name) {
  std::ifstream cache(build_dir + "/CMakeCache.txt");
  for (std::string line; std::getline(cache, line);) {
    // The colon ends the name, so asking for "FOO" does not match "FOO_BAR:STRING=1".
    if (!line.starts_with(name + ":")) continue;
    const auto equals = line.find('=');
    // Cuts at the first equals sign: "FOO:STRING=a=b" gives "a=b".
    if (equals != std::string::npos) return line.substr(equals + 1);
  }
  return "";
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string windows_readme() {
  std::ifstream file(VELMORA_SOURCE_DIR "/packaging/windows/README.txt", std::ios::binary);
  return with_crlf(std::string(std::istreambuf_iterator<char>(file), {}));
}

}  // namespace velmora::testing
