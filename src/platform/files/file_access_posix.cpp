/*
 * Both questions are answered from one `stat` of the path, which follows symbolic links, so the
 * answer describes what a link leads to; when `stat` fails there is no answer.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/files/file_access.hpp"

namespace velmora {

std::optional<std::string> open_to_others(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const unsigned permissions = static_cast<unsigned>(info.st_mode) & 07777u;
  // Read and write bits of group and others: 0640 & 0066 is 0040, so "0640" is returned, while
  // 0711 leaves 0.
  if ((permissions & 0066u) == 0) return std::nullopt;
  return fmt::format("{:04o}", permissions);
}

std::optional<std::string> untrusted_because(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return untrusted_because_of(info.st_uid, static_cast<unsigned>(info.st_mode));
}

std::optional<std::string> untrusted_because_of(unsigned long owner, unsigned mode) {
  // A device or a FIFO in a file's place is refused by whatever reads it, for what it is.
  if (!S_ISREG(mode) && !S_ISDIR(mode)) return std::nullopt;
  // Ownership is judged first, so another user's file is reported by its uid whatever its mode.
  if (owner != ::geteuid()) {
    return fmt::format("is owned by another user (uid {})", owner);
  }
  const unsigned permissions = mode & 07777u;
  if ((permissions & 0022u) != 0) {
    return fmt::format("is writable by group or others (mode {:04o})", permissions);
  }
  return std::nullopt;
}

}  // namespace velmora
