/*
 * Gives tests temporary directories and files on Windows, where permission modes are ignored and
 * read back as 0.
 */
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace velmora::testing {

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // create_directory returns false for an existing directory, so a name collision moves on to
    // another random number.
    const auto candidate = base / ("velmora-test-" + std::to_string(seed()));
    if (std::filesystem::create_directory(candidate)) {
      // Forward slashes here match the "/" that file() puts before a name.
      path_ = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("could not create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, std::string_view content, unsigned /*mode*/) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// symlink_status does not follow links, so a dangling link counts as existing.
bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

unsigned file_mode(const std::string& /*path*/) { return 0; }

}  // namespace velmora::testing
