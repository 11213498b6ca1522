#pragma once

#include <string>

namespace velmora::testing {

/// A setting of the build tree at `build_dir` as its CMakeCache.txt holds it ("" when absent),
/// such as the project version (CMAKE_PROJECT_VERSION) or the packages' maintainer.
std::string cached_setting(const std::string& build_dir, const std::string& name);

/// `text` with Windows line endings: each line feed preceded by a carriage return.
std::string with_crlf(const std::string& text);

/// The Windows download's README (packaging/windows/README.txt) as the packages carry it.
std::string windows_readme();

}  // namespace velmora::testing
