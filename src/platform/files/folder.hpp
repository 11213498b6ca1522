#pragma once

// A folder held open, and the files in it reached by name relative to it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/command_error.hpp"
#include "platform/files/files.hpp"

namespace velmora {

/// A folder held open by its owner. On POSIX it is a descriptor, and every file below is
/// opened relative to it without following a link, so a folder renamed, swapped or replaced by
/// a link after it was opened and checked is never written or read in its stead. On Windows it
/// is the folder's path (a folder in use cannot be renamed there).
class Folder {
 public:
  /// The folder at `path` ("" is the current folder), following links, judged by nobody.
  /// Nothing when it (or a folder on the way) does not exist; other failures are Io errors.
  static Result<std::optional<Folder>> open(const std::string& path);

  /// The folder at `path` when it is this user's own: on POSIX opened without following a
  /// final link, then refused unless, by its open descriptor, it is a folder that this user owns
  /// and that the group and others cannot write to. A final link that this user owns is
  /// followed, and then the folder opened must be the one the link named (device and inode); a
  /// link of another user's is refused. On Windows only its existence is checked (the files in
  /// it are judged by their owner). Nothing when it does not exist; a refusal is a message
  /// naming the path and ending "; refusing to use it" (or "; refusing to follow it").
  static Result<std::optional<Folder>> open_own(const std::string& path);

  Folder(Folder&& other) noexcept
      : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  /// The path the folder was opened by.
  const std::string& path() const { return path_; }
  /// The path of `name` in the folder, for messages and for the systems that need one.
  std::string path_of(std::string_view name) const;
  /// A second holder of the same folder.
  Result<Folder> duplicate() const;

  /// The file `name` in the folder, read whole, up to `max_bytes`. Nothing when it does not
  /// exist. A link in its place is refused, never followed (POSIX), as is anything but a
  /// regular file or a longer file (an Io error naming it). With `only_own`, a file that
  /// another user owns or (POSIX) that the group or others may write is refused with a message
  /// ending "; refusing to use it", judged on the file opened.
  Result<std::optional<std::string>> read_file(std::string_view name, std::size_t max_bytes,
                                               bool only_own) const;

  /// A new file named `prefix` + 6 random letters and digits in the folder, readable and
  /// writable by this user alone, open for writing. Returns its name and descriptor; a failure
  /// is an Io error.
  Result<std::pair<std::string, UniqueFd>> create_unique_file(std::string_view prefix) const;

  /// The file `name` in the folder opened for writing, created (this user's alone) when
  /// missing, never through a link (POSIX). A failure is an Io error.
  Result<UniqueFd> open_for_writing(std::string_view name) const;

  /// Renames `from` over `to` within the folder in one step. On Windows a `to` that another
  /// program holds open is tried again for a few seconds. The system's error, else 0.
  [[nodiscard]] int rename(std::string_view from, std::string_view to) const;

  /// Makes the folder's entries (a rename just made) durable; the system's error, else 0.
  /// Nothing to do on Windows, where the rename itself is written through.
  [[nodiscard]] int sync() const;

  /// Removes the file `name` from the folder; a failure is ignored.
  void remove(std::string_view name) const noexcept;

  /// Removes the files in the folder named `prefix` + 6 letters or digits (`is_temporary_name`
  /// for ".tmp") that are regular files of this user's last changed more than `older_than`
  /// ago. Links and everything else are left alone; failures are ignored.
  void remove_stale_temporary_files(std::chrono::seconds older_than) const noexcept;

  /// The descriptor (POSIX) for the primitives of the files folder; -1 on Windows.
  int handle() const { return handle_; }

 private:
  Folder(std::string path, int handle) : path_(std::move(path)), handle_(handle) {}

  std::string path_;
  int handle_ = -1;
};

/// Writes all of `content` at the start of the file open as `fd`, makes it exactly that long
/// and syncs it to disk: the system's error, else 0.
[[nodiscard]] int write_whole_file(const UniqueFd& fd, std::string_view content);

/// Writes all of `content` at the start of the file open as `fd`: the system's error, else 0.
[[nodiscard]] int write_at_start(const UniqueFd& fd, std::string_view content);

/// Syncs the file open as `fd` to disk: the system's error, else 0.
[[nodiscard]] int sync_file(const UniqueFd& fd);

}  // namespace velmora
