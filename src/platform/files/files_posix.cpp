/*
 * Reads, writes and creates files and directories through POSIX calls, and splits and joins their
 * paths. Reading by path opens a descriptor and hands it to read_open_file, which judges the open
 * file itself, so the checks and the bytes concern the same file. Errors come back as results, and
 * interrupted reads and writes are repeated.
 */
#include "platform/files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>

namespace velmora {

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
  // Forgotten even when the close failed, so the destructor cannot close a number that may by then
  // belong to another file.
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

Result<std::optional<std::string>> read_file_if_exists(const std::string& path,
                                                       std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return fail(CommandError::io(errno));
  }
  auto content = read_open_file(fd, path, max_bytes);
  if (!content) return fail(content.error());
  return std::optional<std::string>(std::move(*content));
}

Result<std::string> read_open_file(const UniqueFd& fd, const std::string& path,
                                   std::size_t max_bytes) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(CommandError::io(errno));
  if (S_ISDIR(info.st_mode)) return fail(CommandError::io(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(CommandError::io_text(path + " is not a regular file"));
  const auto too_long = [&] {
    return fail(CommandError::io_text(
        fmt::format("{} is larger than the {} bytes allowed", path, max_bytes)));
  };
  // Refuses by the reported size before anything is read; the loop below still counts, as that
  // size is only a snapshot.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_long();
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CommandError::io(errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > max_bytes - content.size()) return too_long();
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::string join_path(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

std::string parent_directory(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  // Keeps the root: "/a" gives "/", while "/a/b" gives "/a" and "a" gives an empty string.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

Result<void> create_directories(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(CommandError::io(EEXIST));
  }
  const std::string parent = parent_directory(path);
  // The parent of "/" is "/" itself, so the comparison ends the recursion there.
  if (!parent.empty() && parent != path) {
    if (auto made = create_directories(parent, mode); !made) return made;
  }
  // EEXIST is accepted because another process may have made the directory since the stat above.
  // It also covers "a/b/", whose parent "a/b" has just been created by the recursion.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return fail(CommandError::io(errno));
  }
  return {};
}

Result<void> write_all_to(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CommandError::io("failed to write " + path, errno));
    }
    // A write may take only part of the content; the rest goes out on the next turn.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace velmora
