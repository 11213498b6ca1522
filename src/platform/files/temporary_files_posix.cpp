#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>

#include "platform/base/environment.hpp"
#include "platform/base/random.hpp"
#include "platform/files/files.hpp"
#include "platform/files/folder_listing_posix.hpp"
#include "platform/files/temporary_files.hpp"

namespace velmora {

std::string temporary_directory(const Environment& env) {
  auto tmpdir = env.get("TMPDIR");
  if (tmpdir && !tmpdir->empty()) return *tmpdir;
  return "/tmp";
}

void TemporaryFile::discard() noexcept {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<std::pair<TemporaryFile, UniqueFd>> create_temporary_file(const std::string& directory,
                                                                 std::string_view prefix,
                                                                 std::string_view suffix) {
  const std::string base = directory.empty() ? std::string() : directory + "/";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base + std::string(prefix) + random_alphanumeric(6) + std::string(suffix);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{TemporaryFile(std::move(path)), UniqueFd(fd)};
    if (errno != EEXIST) return fail(CommandError::io(errno));
  }
  return fail(CommandError::io(EEXIST));
}

namespace {

/// Deeper than anything a program writes into its temporary home; each level holds a
/// descriptor open.
constexpr int kMaxDepth = 32;

/// Removes what the directory open as `dir` holds but `keep`, relative to that descriptor, so
/// that no name is looked up through a link. False when something stayed.
bool remove_contents(int dir, int depth, std::string_view keep = {}) {
  const FolderListing entries = list_folder(dir);
  if (!entries) return false;
  bool all = true;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == keep) continue;
    struct stat info {};
    if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      all = false;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      const UniqueFd inner(
          ::openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!inner || depth >= kMaxDepth || !remove_contents(inner.get(), depth + 1) ||
          ::unlinkat(dir, entry->d_name, AT_REMOVEDIR) != 0) {
        all = false;
      }
      continue;
    }
    if (::unlinkat(dir, entry->d_name, 0) != 0) all = false;
  }
  return all;
}

/// True when the marker in the directory open as `dir` names an owner that holds it no longer:
/// a marker is written only once its owner has locked it, and the lock ends with the owner.
bool owner_is_gone(int dir, const std::string& marker) {
  const UniqueFd mark(::openat(dir, marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  return mark && ::fstat(mark.get(), &info) == 0 && info.st_size > 0 &&
         ::flock(mark.get(), LOCK_EX | LOCK_NB) == 0;
}

/// True when the directory open as `dir` is one of ours to remove: this user's, holding the
/// marker as a file of this user's, and older than `cutoff` or left by an owner that is gone.
bool is_stale_and_ours(int dir, const std::string& marker, std::time_t cutoff) {
  struct stat info {};
  if (::fstat(dir, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return false;
  }
  struct stat mark {};
  if (::fstatat(dir, marker.c_str(), &mark, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(mark.st_mode) ||
      mark.st_uid != ::geteuid()) {
    return false;
  }
  return info.st_mtime < cutoff || owner_is_gone(dir, marker);
}

}  // namespace

Result<TemporaryDirectory> TemporaryDirectory::create(const Environment& env,
                                                      std::string_view marker) {
  std::string parent = env.get("TMPDIR").value_or("");
  if (parent.empty()) parent = "/tmp";
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  std::string pattern = parent + "/.tmpXXXXXX";
  // mkdtemp creates the directory with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(CommandError::io(errno));
  TemporaryDirectory directory(std::move(pattern));
  if (!marker.empty()) {
    const std::string path = directory.path() + "/" + std::string(marker);
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return fail(CommandError::io(errno));
    // Locked before anything is written: an empty marker is never taken for one whose owner is
    // gone, so a sweep running now leaves this directory alone.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
      if (auto written = write_all_to(file.get(), std::to_string(::getpid()) + "\n", path);
          !written) {
        return fail(written.error());
      }
      directory.hold_ = std::move(file);
    }
  }
  return directory;
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void remove_stale_marked_directories(const Environment& env, std::string_view marker,
                                     std::chrono::seconds older_than) {
  if (marker.empty() || marker.find('/') != std::string_view::npos) return;
  const std::string marker_name(marker);
  const UniqueFd parent(
      ::open(temporary_directory(env).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return;
  const FolderListing entries = list_folder(parent.get());
  if (!entries) return;
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(older_than.count());
  while (const dirent* entry = ::readdir(entries.get())) {
    if (!is_temporary_name(entry->d_name)) continue;
    // Opened without following a link; everything after goes through the descriptor.
    const UniqueFd dir(
        ::openat(parent.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || !is_stale_and_ours(dir.get(), marker_name, cutoff)) continue;
    // The marker goes last, so that a directory only partly removed is found again next time.
    if (remove_contents(dir.get(), 1, marker_name) &&
        ::unlinkat(dir.get(), marker_name.c_str(), 0) == 0) {
      ::unlinkat(parent.get(), entry->d_name, AT_REMOVEDIR);
    }
  }
}

}  // namespace velmora
