#pragma once

// Temporary files and directories, where they go, and the names they get.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/command_error.hpp"
#include "platform/files/files.hpp"

namespace velmora {

class Environment;

/// The directory for temporary files: `$TMPDIR` when set and not empty, else "/tmp" (on
/// Windows `%TMP%`, else `%TEMP%`, when set and not empty, else the folder `GetTempPathW`
/// names).
std::string temporary_directory(const Environment& env);

/// True for ".tmp" followed by exactly six ASCII letters or digits: the names of the temporary
/// files an atomic save creates beside its target (`replace_file_atomically`).
bool is_temporary_name(std::string_view name);

/// A temporary file that is removed when the owner goes away, unless released.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TemporaryFile& operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
      discard();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  const std::string& path() const { return path_; }
  /// Stops owning the file (it stays on disk).
  void release() { path_.clear(); }

 private:
  /// Deletes the file when there is one; a failure is ignored.
  void discard() noexcept;

  std::string path_;
};

/// Creates a new file named `prefix` + 6 random characters + `suffix` in `directory` with mode
/// 0600, opened for writing. Returns the owner of the file and its descriptor.
Result<std::pair<TemporaryFile, UniqueFd>> create_temporary_file(const std::string& directory,
                                                                 std::string_view prefix,
                                                                 std::string_view suffix);

/// A private directory (mode 0700) named ".tmp" + 6 random characters in the system's temporary
/// directory, removed with everything in it when the owner goes away.
class TemporaryDirectory {
 public:
  /// Creates the directory in the temporary folder `env` names (`$TMPDIR`; on Windows `%TMP%` or
  /// `%TEMP%`), or in the system default. With a `marker`, a file of that name is made in it, by
  /// which `remove_stale_marked_directories` knows it again; on POSIX systems the owner holds a
  /// lock on it for as long as it lives (the system lets go of it however the program ends) and
  /// writes the program's process id in it once locked.
  static Result<TemporaryDirectory> create(const Environment& env, std::string_view marker = {});

  TemporaryDirectory(TemporaryDirectory&& other) noexcept
      : path_(std::move(other.path_)), hold_(std::move(other.hold_)) {
    other.path_.clear();
  }
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::string& path() const { return path_; }

 private:
  explicit TemporaryDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
  UniqueFd hold_;  ///< the locked marker, while the directory is in use
};

/// Removes, with everything in them, the directories that owners of a `TemporaryDirectory`
/// made with `marker` and could not remove (their program was killed outright): those in the
/// temporary folder `env` names that carry a temporary directory's name, belong to the user
/// this program runs as, hold a file named `marker`, and either were last changed more than
/// `older_than` ago or (POSIX) have a marker that names its owner and is no longer locked:
/// whatever its age, the program that made it is gone. A directory without the marker is never
/// touched (other programs use the same names), and links met while removing are removed
/// themselves, never followed. Failures are ignored.
void remove_stale_marked_directories(const Environment& env, std::string_view marker,
                                     std::chrono::seconds older_than);

}  // namespace velmora
