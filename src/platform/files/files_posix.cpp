#include "platform/files/files.hpp"
#include "platform/files/temporary_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>

#include "platform/base/random.hpp"

namespace velmora {

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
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
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(CommandError::io(errno));
  if (S_ISDIR(info.st_mode)) return fail(CommandError::io(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(CommandError::io_text(path + " is not a regular file"));
  const auto too_long = [&] {
    return fail(CommandError::io_text(
        fmt::format("{} is larger than the {} bytes allowed", path, max_bytes)));
  };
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
  return std::optional<std::string>(std::move(content));
}

std::string join_path(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

std::string parent_directory(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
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
  if (!parent.empty() && parent != path) {
    if (auto made = create_directories(parent, mode); !made) return made;
  }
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
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> replace_file_atomically(const std::string& path, std::string_view content) {
  const std::string directory = parent_directory(path);
  auto created = create_temporary_file(directory, ".tmp", "");
  if (!created) return fail(created.error());
  auto& [temporary, fd] = *created;
  if (auto written = write_all_to(fd.get(), content, temporary.path()); !written) return written;
  if (::fsync(fd.get()) != 0)
    return fail(CommandError::io("failed to write " + temporary.path(), errno));
  if (const int error = fd.close(); error != 0) {
    return fail(CommandError::io("failed to write " + temporary.path(), error));
  }
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return fail(CommandError::io(errno));
  temporary.release();
  // Make the rename itself durable; the new file is already complete whatever happens here.
  UniqueFd dir(
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

namespace {

/// Writes all of `content` at the start of `fd`; errno of a failure, else 0.
int write_at_start(int fd, std::string_view content) {
  off_t offset = 0;
  while (!content.empty()) {
    const ssize_t n = ::pwrite(fd, content.data(), content.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return 0;
}

/// Makes `fd` hold exactly `content` on disk; errno of a failure, else 0.
int write_whole(int fd, std::string_view content) {
  if (const int error = write_at_start(fd, content); error != 0) return error;
  if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

/// Writes `content` into the file at `path` itself; errno of a failure, else 0.
int write_in_place(const std::string& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) return errno;
  if (const int error = write_whole(fd.get(), content); error != 0) return error;
  return fd.close();
}

}  // namespace

Result<PreparedReplacement> PreparedReplacement::prepare(const std::string& path,
                                                         std::size_t reserve) {
  const std::string directory = parent_directory(path);
  const std::string shown = directory.empty() ? "." : directory;
  auto created = create_temporary_file(directory, ".tmp", "");
  if (!created)
    return fail(CommandError::io_text("cannot write to " + shown + ": " + created.error().text()));
  auto& [temporary, fd] = *created;
  if (const int error = write_at_start(fd.get(), std::string(reserve, ' ')); error != 0) {
    return fail(CommandError::io("cannot write to " + shown, error));
  }
  return PreparedReplacement(path, std::move(temporary), std::move(fd));
}

Result<void> PreparedReplacement::commit(std::string_view content) {
  if (!fd_) return fail(CommandError::io_text("the save of " + path_ + " was already made"));
  int error = write_whole(fd_.get(), content);
  const bool written = error == 0;
  if (const int closed = fd_.close(); error == 0) error = closed;
  if (error == 0 && ::rename(temporary_->path().c_str(), path_.c_str()) == 0) {
    temporary_->release();
    const std::string directory = parent_directory(path_);
    UniqueFd dir(
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
  }
  if (error == 0) error = errno;
  // The content may be all that is left of a credential the server no longer accepts: keep it
  // in the file itself rather than lose it.
  if (write_in_place(path_, content) == 0) return {};
  if (!written) return fail(CommandError::io("failed to write " + path_, error));
  const std::string kept = temporary_->path();
  temporary_->release();
  return fail(CommandError::io(
      fmt::format("failed to replace {} (the new content is in {})", path_, kept), error));
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

void remove_stale_temporary_files(const std::string& directory, std::chrono::seconds older_than) {
  const std::string base = directory.empty() ? "." : directory;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(base.c_str()));
  if (!dir) return;
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(older_than.count());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_temporary_name(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (info.st_mtime >= cutoff) continue;
    ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
  }
}

}  // namespace velmora
