#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// The files to try, in order, when looking for the program `name` along the search path
/// `path_variable`, by this system's rules (one of the two below).
std::vector<std::string> search_candidates(std::string_view path_variable, std::string_view name);

/// POSIX rules: entries separated by ':', each joined with `name` as it is; an empty entry
/// yields the bare name (resolved against the current directory).
std::vector<std::string> posix_search_candidates(std::string_view path_variable,
                                                 std::string_view name);

/// Windows rules: entries separated by ';', double quotes removed (a quoted part may hold a
/// ';'), each joined with `name` + ".exe" unless `name` already ends with ".exe" (a
/// case-sensitive test); no other extension is tried. An empty entry yields the bare file name.
std::vector<std::string> windows_search_candidates(std::string_view path_variable,
                                                   std::string_view name);

}  // namespace velmora
