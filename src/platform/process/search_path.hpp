#pragma once

// Looking for a program along the search path, by each system's rules.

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

/// The directories of a Windows search path: entries separated by ';', double quotes removed
/// (a quoted part may hold a ';'); an empty entry stays empty.
std::vector<std::string> windows_search_directories(std::string_view path_variable);

/// `directory` joined with `file` by '\\' (nothing added after a separator; `file` alone when
/// `directory` is empty).
std::string windows_join(std::string directory, std::string_view file);

}  // namespace velmora
