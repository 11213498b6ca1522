#pragma once

#include <string>

namespace velmora::testing {

/// The full path of `name` found on this process's PATH, or "" when it is not installed.
std::string find_on_path(const std::string& name);

}  // namespace velmora::testing
