#pragma once

// The program's own libcurl: the one place it may be, and the checks it must pass before the
// loader runs any of its code.

#include <string>
#include <string_view>

#include "platform/files/files.hpp"

namespace velmora {

/// Where the program's own libcurl belongs, found from the program's own path alone.
struct OwnCurlPlace {
  /// The folder that holds both the library and the program: the archive's prefix when the
  /// program sits in its bin/, the build tree when the program is at its top or is one of its
  /// test programs in tests/, else the program's own folder.
  std::string root;
  /// The library below `root`, always "lib/velmora/libcurl.so.4".
  std::string below;
};

/// The place for the program at `program` (an absolute path without links, as the system
/// reports the running program's own); nothing for a path without a folder.
OwnCurlPlace own_curl_place(std::string_view program);

/// The program's own libcurl, opened once and checked on that open handle. While it is held,
/// `loader_path` names exactly that file (through the process's own descriptor table), so the
/// loader reads what was checked and nothing swapped in since.
struct OwnCurl {
  UniqueFd file;
  std::string loader_path;
  /// Why there is no own copy to load, for the request trace; empty when there is one.
  std::string refused;
};

/// Opens the library at `place` for a process running as `user`: every name below the root
/// opened without following a link, the library a regular file and it and every folder from it
/// up to the root (that one included) owned by `user` or by root and writable by nobody else.
OwnCurl open_own_curl(const OwnCurlPlace& place, unsigned user);

}  // namespace velmora
