#pragma once

// Replacing a file in one step: a temporary file beside it, written, synced and renamed over.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/command_error.hpp"
#include "platform/files/files.hpp"
#include "platform/files/folder.hpp"

namespace velmora {

/// Replaces the file `name` in `folder` with `content` in one step: the text goes to a new
/// temporary file ".tmp" + 6 random characters beside it (this user's alone from the start), is
/// synced, and is renamed over `name`; the folder is synced after. On any failure the temporary
/// file is removed and `name` is as it was.
Result<void> replace_file_atomically(const Folder& folder, std::string_view name,
                                     std::string_view content);

/// As above for the file at `path`, in the folder that holds it.
Result<void> replace_file_atomically(const std::string& path, std::string_view content);

/// Removes the temporary files that `replace_file_atomically` left in `directory` when a process
/// died between creating and renaming one: regular files named ".tmp" + 6 letters or digits
/// whose last change is more than `older_than` ago. A save in progress is seconds old, so it is
/// never touched; nothing else in the directory is either. Failures are ignored.
void remove_stale_temporary_files(const std::string& directory, std::chrono::seconds older_than);

/// A replacement of a file made ready before its content is known, for a save that must not
/// fail once the content exists (a credential the server has already replaced). The temporary
/// file that `replace_file_atomically` would write is created beside the file now and `reserve`
/// bytes are written to it, so a folder that cannot be written or a disk without room fails
/// here, before anything depends on it. Removed unless committed.
class PreparedReplacement {
 public:
  /// Creates and fills the temporary file beside `path`. A failure is an Io error naming
  /// `path`'s folder.
  static Result<PreparedReplacement> prepare(const std::string& path, std::size_t reserve);

  /// As above for the file `name` in `folder`, which the replacement keeps open.
  static Result<PreparedReplacement> prepare(Folder folder, std::string_view name,
                                             std::size_t reserve);

  /// Writes `content` over the reserved bytes, syncs it and renames the file over its target.
  /// When the rename fails, `content` is written into the target itself instead (not atomic,
  /// but not lost); when that fails as well, the temporary file is kept and the error names it.
  /// Once only.
  Result<void> commit(std::string_view content);

  PreparedReplacement(PreparedReplacement&& other) noexcept;
  PreparedReplacement& operator=(PreparedReplacement&& other) noexcept;
  PreparedReplacement(const PreparedReplacement&) = delete;
  PreparedReplacement& operator=(const PreparedReplacement&) = delete;
  ~PreparedReplacement();

 private:
  PreparedReplacement(Folder folder, std::string name, std::string temporary, UniqueFd fd)
      : folder_(std::move(folder)),
        name_(std::move(name)),
        temporary_(std::move(temporary)),
        fd_(std::move(fd)) {}

  Folder folder_;
  std::string name_;
  std::string temporary_;  ///< the temporary file's name while this owns it
  UniqueFd fd_;
};

}  // namespace velmora
