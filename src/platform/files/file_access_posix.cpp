/*
 * Reports a path's permission bits when group or others may read or write it; stat follows
 * symbolic links.
 */
#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/files/file_access.hpp"

namespace velmora {

std::optional<std::string> open_to_others(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const unsigned permissions = static_cast<unsigned>(info.st_mode) & 07777u;
  // Execute bits alone do not count: 0711 gives nothing, 0644 gives "0644".
  if ((permissions & 0066u) == 0) return std::nullopt;
  return fmt::format("{:04o}", permissions);
}

}  // namespace velmora
