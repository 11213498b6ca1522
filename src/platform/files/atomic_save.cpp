#include "platform/files/atomic_save.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <utility>

namespace velmora {
namespace {

/// The names an atomic save gives its temporary files, followed by six random characters.
constexpr std::string_view kTemporaryPrefix = ".tmp";

/// A temporary file in a folder, removed when the owner goes away unless released.
class TemporaryEntry {
 public:
  TemporaryEntry(const Folder& folder, std::string name)
      : folder_(folder), name_(std::move(name)) {}
  TemporaryEntry(const TemporaryEntry&) = delete;
  TemporaryEntry& operator=(const TemporaryEntry&) = delete;
  ~TemporaryEntry() {
    if (!name_.empty()) folder_.remove(name_);
  }
  const std::string& name() const { return name_; }
  void release() { name_.clear(); }

 private:
  const Folder& folder_;
  std::string name_;
};

/// The folder holding `path`, opened as it is.
Result<Folder> folder_of(const std::string& path) {
  auto folder = Folder::open(parent_directory(path));
  if (!folder) return fail(folder.error());
  if (!*folder) return fail(CommandError::io(parent_directory(path), ENOENT));
  return std::move(**folder);
}

/// The name of `path` within its folder.
std::string_view name_in_folder(std::string_view path) {
  const std::string parent = parent_directory(path);
  if (parent.empty()) return path;
  std::string_view name = path.substr(parent.size());
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  return name;
}

/// How a folder is named in the failures of a save in it.
std::string shown(const std::string& folder) { return folder.empty() ? "." : folder; }

/// How a failure to create the temporary file of a save in `folder` reads.
CommandError cannot_write_to(const std::string& folder, const CommandError& error) {
  return CommandError::io_text("cannot write to " + shown(folder) + ": " + error.text());
}

}  // namespace

Result<void> replace_file_atomically(const Folder& folder, std::string_view name,
                                     std::string_view content) {
  auto created = folder.create_unique_file(kTemporaryPrefix);
  if (!created) return fail(created.error());
  TemporaryEntry temporary(folder, std::move(created->first));
  UniqueFd fd = std::move(created->second);
  const std::string shown = folder.path_of(temporary.name());
  if (auto written = write_all_to(fd.get(), content, shown); !written) return written;
  if (const int error = sync_file(fd); error != 0) {
    return fail(CommandError::io("failed to write " + shown, error));
  }
  if (const int error = fd.close(); error != 0) {
    return fail(CommandError::io("failed to write " + shown, error));
  }
  if (const int error = folder.rename(temporary.name(), name); error != 0) {
    return fail(CommandError::io("failed to replace " + folder.path_of(name), error));
  }
  temporary.release();
  // Makes the rename itself durable; the new file is already complete whatever happens here.
  (void)folder.sync();
  return {};
}

Result<void> replace_file_atomically(const std::string& path, std::string_view content) {
  auto folder = folder_of(path);
  if (!folder) return fail(folder.error());
  return replace_file_atomically(*folder, name_in_folder(path), content);
}

void remove_stale_temporary_files(const std::string& directory, std::chrono::seconds older_than) {
  auto folder = Folder::open(directory);
  if (folder && *folder) (*folder)->remove_stale_temporary_files(older_than);
}

Result<PreparedReplacement> PreparedReplacement::prepare(const std::string& path,
                                                         std::size_t reserve) {
  auto folder = folder_of(path);
  if (!folder) return fail(cannot_write_to(parent_directory(path), folder.error()));
  return prepare(std::move(*folder), name_in_folder(path), reserve);
}

Result<PreparedReplacement> PreparedReplacement::prepare(Folder folder, std::string_view name,
                                                         std::size_t reserve) {
  auto created = folder.create_unique_file(kTemporaryPrefix);
  if (!created) return fail(cannot_write_to(folder.path(), created.error()));
  auto [temporary, fd] = std::move(*created);
  if (const int error = write_at_start(fd, std::string(reserve, ' ')); error != 0) {
    folder.remove(temporary);
    return fail(CommandError::io("cannot write to " + shown(folder.path()), error));
  }
  return PreparedReplacement(std::move(folder), std::string(name), std::move(temporary),
                             std::move(fd));
}

Result<void> PreparedReplacement::commit(std::string_view content) {
  const std::string target = folder_.path_of(name_);
  if (!fd_) return fail(CommandError::io_text("the save of " + target + " was already made"));
  int error = write_whole_file(fd_, content);
  const bool written = error == 0;
  if (const int closed = fd_.close(); error == 0) error = closed;
  if (error == 0) error = folder_.rename(temporary_, name_);
  if (error == 0) {
    temporary_.clear();
    // Makes the rename itself durable; the new file is already complete whatever happens here.
    (void)folder_.sync();
    return {};
  }
  // The content may be all that is left of a credential the server no longer accepts: keep it
  // in the file itself rather than lose it.
  if (auto in_place = folder_.open_for_writing(name_);
      in_place && write_whole_file(*in_place, content) == 0 && in_place->close() == 0) {
    return {};
  }
  if (!written) return fail(CommandError::io("failed to write " + target, error));
  const std::string kept = folder_.path_of(std::exchange(temporary_, {}));
  return fail(CommandError::io(
      fmt::format("failed to replace {} (the new content is in {})", target, kept), error));
}

PreparedReplacement::PreparedReplacement(PreparedReplacement&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)) {}

PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&& other) noexcept {
  if (this != &other) {
    fd_ = UniqueFd();
    if (!temporary_.empty()) folder_.remove(temporary_);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    temporary_ = std::exchange(other.temporary_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

PreparedReplacement::~PreparedReplacement() {
  fd_ = UniqueFd();
  if (!temporary_.empty()) folder_.remove(temporary_);
}

}  // namespace velmora
