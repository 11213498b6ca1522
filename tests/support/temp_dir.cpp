/*
 * Reads files in binary mode, so tests compare the exact bytes on disk.
 */
#include "support/temp_dir.hpp"

#include <fstream>
#include <sstream>

namespace velmora::testing {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace velmora::testing
