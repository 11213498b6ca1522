#pragma once

// Reading, writing and atomically replacing files, and their paths.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/command_error.hpp"

namespace velmora {

/// The whole file at `path`; nothing when it (or a directory on the way) does not exist.
/// Only a regular file (or a link to one) is read, and only up to `max_bytes`: a device, a
/// FIFO or a socket in its place, or a longer file, is an Io error naming the path, so a
/// damaged data directory can neither hang the program nor exhaust its memory. Other failures
/// are Io errors.
Result<std::optional<std::string>> read_file_if_exists(const std::string& path,
                                                       std::size_t max_bytes);

/// Creates `path` and its missing parents; new directories get `mode`.
Result<void> create_directories(const std::string& path, unsigned mode);

/// `base` joined with `name` by the system's separator ('/', or '\\' on Windows); `name` alone
/// when `base` is empty.
std::string join_path(const std::string& base, std::string_view name);

/// The directory part of `path` ("" when it has none).
std::string parent_directory(std::string_view path);

/// Replaces the file at `path` with `content` in one step: the text goes to a new temporary
/// file ".tmp" + 6 random characters beside it (mode 0600 from the start), is synced, and is
/// renamed over `path`; the directory is synced after. On any failure the temporary file is
/// removed and `path` is as it was.
Result<void> replace_file_atomically(const std::string& path, std::string_view content);

/// Removes the temporary files that `replace_file_atomically` left in `directory` when a process
/// died between creating and renaming one: regular files named ".tmp" + 6 letters or digits
/// whose last change is more than `older_than` ago. A save in progress is seconds old, so it is
/// never touched; nothing else in the directory is either. Failures are ignored.
void remove_stale_temporary_files(const std::string& directory, std::chrono::seconds older_than);

/// A file descriptor closed by its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Closes now; returns errno of a failed close, else 0.
  int close();

 private:
  int fd_ = -1;
};

/// Writes all of `content` to `fd`; a failure is an Io error naming `path`.
Result<void> write_all_to(int fd, std::string_view content, const std::string& path);

/// A replacement of the file at `path` made ready before its content is known, for a save that
/// must not fail once the content exists (a credential the server has already replaced). The
/// temporary file that `replace_file_atomically` would write is created beside `path` now and
/// `reserve` bytes are written to it, so a folder that cannot be written or a disk without room
/// fails here, before anything depends on it. Removed unless committed.
class TemporaryFile;

class PreparedReplacement {
 public:
  /// Creates and fills the temporary file. A failure is an Io error naming `path`'s folder.
  static Result<PreparedReplacement> prepare(const std::string& path, std::size_t reserve);

  /// Writes `content` over the reserved bytes, syncs it and renames the file over `path`. When
  /// the rename fails, `content` is written into `path` itself instead (not atomic, but not
  /// lost); when that fails as well, the temporary file is kept and the error names it. Once
  /// only.
  Result<void> commit(std::string_view content);

  PreparedReplacement(PreparedReplacement&&) noexcept;
  PreparedReplacement& operator=(PreparedReplacement&&) noexcept;
  ~PreparedReplacement();

 private:
  PreparedReplacement(std::string path, TemporaryFile temporary, UniqueFd fd);

  std::string path_;
  // Held by pointer: the temporary files' header builds on this one.
  std::unique_ptr<TemporaryFile> temporary_;
  UniqueFd fd_;
};

}  // namespace velmora
