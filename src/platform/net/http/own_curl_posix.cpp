#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net/http/own_curl.hpp"

namespace velmora {
namespace {

std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string_view name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Why the object behind `fd` may not be trusted with the program's code, empty when it may.
std::string distrust(int fd, bool folder, unsigned user) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fmt::format("cannot be examined ({})", std::strerror(errno));
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return folder ? "is not a folder" : "is not a regular file";
  }
  if (st.st_uid != user && st.st_uid != 0) {
    return fmt::format("belongs to another user (uid {})", st.st_uid);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is writable by group or others";
  return {};
}

}  // namespace

OwnCurlPlace own_curl_place(std::string_view program) {
  const std::string_view folder = parent_of(program);
  if (folder.empty()) return {};
  const std::string_view name = name_of(folder);
  const bool one_down = name == "bin" || name == "tests";
  std::string_view root = one_down ? parent_of(folder) : folder;
  if (root.empty()) return {};
  return {std::string(root), "lib/velmora/libcurl.so.4"};
}

OwnCurl open_own_curl(const OwnCurlPlace& place, unsigned user) {
  OwnCurl own;
  if (place.root.empty()) {
    own.refused = "the program's own folder is unknown";
    return own;
  }
  UniqueFd at(::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) {
    own.refused = fmt::format("{}: {}", place.root, std::strerror(errno));
    return own;
  }
  if (auto why = distrust(at.get(), true, user); !why.empty()) {
    own.refused = fmt::format("{} {}", place.root, why);
    return own;
  }
  std::string shown = place.root;
  std::string_view rest = place.below;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    const bool folder = slash != std::string_view::npos;
    rest = folder ? rest.substr(slash + 1) : std::string_view{};
    shown += "/" + name;
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    UniqueFd next(::openat(at.get(), name.c_str(), flags));
    if (!next) {
      const int error = errno;
      struct stat st {};
      const bool link = (error == ELOOP || error == ENOTDIR) &&
                        ::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      own.refused = link               ? fmt::format("{} is a symbolic link", shown)
                    : error == ENOENT  ? fmt::format("{} does not exist", shown)
                    : error == ENOTDIR ? fmt::format("{} is not a folder", shown)
                                       : fmt::format("{}: {}", shown, std::strerror(error));
      return own;
    }
    if (auto why = distrust(next.get(), folder, user); !why.empty()) {
      own.refused = fmt::format("{} {}", shown, why);
      return own;
    }
    at = std::move(next);
  }
  own.loader_path = fmt::format("/proc/self/fd/{}", at.get());
  own.file = std::move(at);
  return own;
}

}  // namespace velmora
