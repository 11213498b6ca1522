/*
 * Opens folders as descriptors and reaches the files in them with the *at calls, so a later change
 * of the folder's path does not redirect the work. A Folder owns its descriptor and closes it
 * once; its path serves for messages and for joining names. The free functions at the end fill and
 * sync a file that is already open, which together with the rename and the folder's sync gives the
 * steps of a durable replacement.
 */
#include "platform/files/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "platform/base/random.hpp"
#include "platform/files/file_access.hpp"
#include "platform/files/folder_listing_posix.hpp"
#include "platform/files/temporary_files.hpp"

namespace velmora {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

/// A path the system can open: "" is the current folder.
const char* openable(const std::string& path) { return path.empty() ? "." : path.c_str(); }

// ENOTDIR means that a part of the path used as a folder is something else, so nothing can exist
// below it.
bool is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

std::string link_refused(const std::string& path, std::string_view why) {
  return fmt::format("{} is a symbolic link{}; refusing to follow it", path, why);
}

}  // namespace

Result<std::optional<Folder>> Folder::open(const std::string& path) {
  const int fd = ::open(openable(path), kFolderFlags);
  if (fd < 0) {
    if (is_missing(errno)) return std::optional<Folder>();
    return fail(CommandError::io(path, errno));
  }
  return std::optional<Folder>(Folder(path, fd));
}

// Looks at the name with lstat first, then takes one of two ways to a descriptor: a link is
// checked for its owner and its target, anything else is opened with O_NOFOLLOW. Both ways end in
// the same ownership and permission check on the open folder.
Result<std::optional<Folder>> Folder::open_own(const std::string& path) {
  struct stat named {};
  if (::lstat(openable(path), &named) != 0) {
    if (is_missing(errno)) return std::optional<Folder>();
    return fail(CommandError::io(path, errno));
  }
  int fd = -1;
  if (S_ISLNK(named.st_mode)) {
    // Whoever owns the link decides where it leads: only this user's own is followed, and then
    // only to the folder it named when it was looked at.
    if (named.st_uid != ::geteuid()) {
      return fail(link_refused(path, fmt::format(" owned by another user (uid {})",
                                                 static_cast<unsigned long>(named.st_uid))));
    }
    // stat follows the link, so this records the folder it leads to now, for comparison with the
    // one that is really opened.
    struct stat target {};
    if (::stat(openable(path), &target) != 0) {
      if (is_missing(errno)) return std::optional<Folder>();
      return fail(CommandError::io(path, errno));
    }
    fd = ::open(openable(path), kFolderFlags);
    if (fd < 0) {
      if (is_missing(errno)) return std::optional<Folder>();
      return fail(CommandError::io(path, errno));
    }
    // Owns the descriptor during the checks, so that the early returns close it.
    Folder opened(path, fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(CommandError::io(path, errno));
    // Device and inode together identify a folder; a difference means the link or its target was
    // switched between the stat and the open.
    if (info.st_dev != target.st_dev || info.st_ino != target.st_ino) {
      return fail(path + " changed while it was opened; refusing to use it");
    }
    // Takes the descriptor back out, otherwise the end of this block would close it before the
    // shared check below.
    fd = std::exchange(opened.handle_, -1);
  } else {
    fd = ::open(openable(path), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
      // A link put in the folder's place since it was looked at.
      if (errno == ELOOP) return fail(link_refused(path, ""));
      if (is_missing(errno)) return std::optional<Folder>();
      return fail(CommandError::io(path, errno));
    }
  }
  Folder folder(path, fd);
  struct stat info {};
  // Asks the descriptor, not the path, so the folder judged is the one handed to the caller.
  if (::fstat(fd, &info) != 0) return fail(CommandError::io(path, errno));
  if (auto why = untrusted_because_of(info.st_uid, static_cast<unsigned>(info.st_mode))) {
    return fail(path + " " + *why + "; refusing to use it");
  }
  return std::optional<Folder>(std::move(folder));
}

Folder& Folder::operator=(Folder&& other) noexcept {
  // Without this test, assigning a folder to itself would close the descriptor it goes on using.
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) ::close(handle_);
}

std::string Folder::path_of(std::string_view name) const { return join_path(path_, name); }

Result<Folder> Folder::duplicate() const {
  // The copy has its own descriptor number, so either holder can be closed without affecting the
  // other.
  const int fd = ::fcntl(handle_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(CommandError::io(path_, errno));
  return Folder(path_, fd);
}

Result<std::optional<std::string>> Folder::read_file(std::string_view name, std::size_t max_bytes,
                                                     bool only_own) const {
  const std::string shown = path_of(name);
  // Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
  UniqueFd fd(::openat(handle_, std::string(name).c_str(),
                       O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!fd) {
    if (is_missing(errno)) return std::optional<std::string>();
    if (errno == ELOOP) return fail(CommandError::io_text(link_refused(shown, "")));
    return fail(CommandError::io(errno));
  }
  if (only_own) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(CommandError::io(errno));
    // Anything but a regular file skips the ownership check, because read_open_file refuses it
    // below with its own message.
    if (S_ISREG(info.st_mode)) {
      if (auto why = untrusted_because_of(info.st_uid, static_cast<unsigned>(info.st_mode))) {
        return fail(shown + " " + *why + "; refusing to use it");
      }
    }
  }
  auto content = read_open_file(fd, shown, max_bytes);
  if (!content) return fail(content.error());
  return std::optional<std::string>(std::move(*content));
}

Result<std::pair<std::string, UniqueFd>> Folder::create_unique_file(std::string_view prefix) const {
  // O_EXCL makes the open fail with EEXIST when the name is taken, even by a link. Only that error
  // draws a new name; after 100 taken names the caller gets EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(prefix) + random_alphanumeric(6);
    const int fd =
        ::openat(handle_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{std::move(name), UniqueFd(fd)};
    if (errno != EEXIST) return fail(CommandError::io(errno));
  }
  return fail(CommandError::io(EEXIST));
}

Result<UniqueFd> Folder::open_for_writing(std::string_view name) const {
  // There is no O_TRUNC, so an existing file keeps its content until the caller writes;
  // write_whole_file cuts off what is left over.
  UniqueFd fd(::openat(handle_, std::string(name).c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) return fail(CommandError::io(path_of(name), errno));
  return fd;
}

int Folder::rename(std::string_view from, std::string_view to) const {
  if (::renameat(handle_, std::string(from).c_str(), handle_, std::string(to).c_str()) != 0) {
    return errno;
  }
  return 0;
}

int Folder::sync() const { return ::fsync(handle_) == 0 ? 0 : errno; }

void Folder::remove(std::string_view name) const noexcept {
  ::unlinkat(handle_, std::string(name).c_str(), 0);
}

void Folder::remove_stale_temporary_files(std::chrono::seconds older_than) const noexcept {
  const FolderListing dir = list_folder(handle_);
  if (!dir) return;
  // With the clock at 10000 and an age of 3600 the cutoff is 6400: a file changed at 6399 is
  // removed, one changed at 6400 stays.
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(older_than.count());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_temporary_name(entry->d_name)) continue;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW describes a link itself, so the regular-file test below passes over it
    // whatever it points to.
    if (::fstatat(handle_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (info.st_mtime >= cutoff) continue;
    ::unlinkat(handle_, entry->d_name, 0);
  }
}

int write_at_start(const UniqueFd& fd, std::string_view content) {
  off_t offset = 0;
  while (!content.empty()) {
    // pwrite takes an explicit offset, so the descriptor's own position neither matters nor moves;
    // offset advances by what was written when a write is partial.
    const ssize_t n = ::pwrite(fd.get(), content.data(), content.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return 0;
}

// Overwrites first, then cuts, then syncs, so the sync covers both the bytes and the new length.
// Writing 4 bytes over a file of 10 replaces the first 4, and ftruncate drops the other 6. A
// failure on the way returns at once and can leave the file partly changed.
int write_whole_file(const UniqueFd& fd, std::string_view content) {
  if (const int error = write_at_start(fd, content); error != 0) return error;
  if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0) return errno;
  return sync_file(fd);
}

int sync_file(const UniqueFd& fd) { return ::fsync(fd.get()) == 0 ? 0 : errno; }

}  // namespace velmora
