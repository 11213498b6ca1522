#include <io.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/base/random.hpp"
#include "platform/base/windows_api.hpp"
#include "platform/files/files.hpp"
#include "platform/files/owner_only_windows.hpp"
#include "platform/files/temporary_files.hpp"

namespace velmora {
namespace {

using windows::UniqueHandle;
using windows::wide;

bool is_separator(char c) { return c == '\\' || c == '/'; }

/// True when `path` names an existing directory.
bool is_directory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

/// The system handle behind a descriptor of the C runtime.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Replacing a file fails while another program (a virus scanner, a backup tool, an editor, a
// second `vl`) has it open without sharing deletion. Such locks pass, so the move is tried again,
// at growing intervals, for a few seconds: a save often follows a sign-in the server has already
// recorded, and failing it would lose that.
constexpr std::chrono::milliseconds kMoveWait{5000};
constexpr std::chrono::milliseconds kFirstMovePause{50};
constexpr std::chrono::milliseconds kLongestMovePause{500};

}  // namespace

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int result = ::_close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : static_cast<int>(ERROR_WRITE_FAULT);
}

Result<std::optional<std::string>> read_file_if_exists(const std::string& path,
                                                       std::size_t max_bytes) {
  UniqueHandle file(::CreateFileW(wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::optional<std::string>();
    }
    return fail(CommandError::io(static_cast<int>(error)));
  }
  // A pipe or a device in its place could block or never end.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return fail(CommandError::io_text(path + " is not a regular file"));
  }
  const auto too_long = [&] {
    return fail(CommandError::io_text(path + " is larger than the " + std::to_string(max_bytes) +
                                      " bytes allowed"));
  };
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    return too_long();
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      return fail(CommandError::io(windows::last_error()));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (n > max_bytes - content.size()) return too_long();
    content.append(buffer, n);
  }
  return std::optional<std::string>(std::move(content));
}

std::string join_path(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (is_separator(base.back())) return base + std::string(name);
  return base + "\\" + std::string(name);
}

std::string parent_directory(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  if (slash == std::string_view::npos) return {};
  // The root of a drive ("C:\") or of the current drive ("\") is its own parent.
  if (slash == 0 || (slash == 2 && path[1] == ':')) return std::string(path.substr(0, slash + 1));
  return std::string(path.substr(0, slash));
}

namespace {

/// Creates `path` and its missing parents, each with `security` (null: what the parent grants).
Result<void> create_directories_with(const std::string& path, SECURITY_ATTRIBUTES* security) {
  if (path.empty() || is_directory(path)) return {};
  const std::string parent = parent_directory(path);
  if (!parent.empty() && parent != path) {
    if (auto made = create_directories_with(parent, security); !made) return made;
  }
  if (!::CreateDirectoryW(wide(path).c_str(), security)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && is_directory(path)) return {};
    return fail(CommandError::io(static_cast<int>(error)));
  }
  return {};
}

}  // namespace

Result<void> create_directories(const std::string& path, unsigned mode) {
  // A mode for the owner alone (0700) is an owner-only DACL here; any other mode takes what the
  // parent folder grants.
  if ((mode & 077u) != 0) return create_directories_with(path, nullptr);
  if (path.empty() || is_directory(path)) return {};
  auto security = windows::OwnerOnlySecurity::create();
  if (!security) return fail(security.error());
  return create_directories_with(path, (*security)->attributes());
}

Result<void> write_all_to(int fd, std::string_view content, const std::string& path) {
  const HANDLE handle = handle_of(fd);
  while (!content.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1 << 20));
    if (!::WriteFile(handle, content.data(), chunk, &written, nullptr)) {
      return fail(CommandError::io("failed to write " + path, windows::last_error()));
    }
    content.remove_prefix(written);
  }
  return {};
}

namespace {

/// Renames `from` over `to`, trying again while another program holds `to` open; the system's
/// error when it gives up, else 0.
DWORD move_into_place(const std::string& from_path, const std::string& to_path) {
  const std::wstring from = wide(from_path);
  const std::wstring to = wide(to_path);
  const auto give_up = std::chrono::steady_clock::now() + kMoveWait;
  for (auto pause = kFirstMovePause;; pause = std::min(pause * 2, kLongestMovePause)) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD error = ::GetLastError();
    const bool locked = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                        error == ERROR_LOCK_VIOLATION;
    if (!locked || std::chrono::steady_clock::now() >= give_up) return error;
    std::this_thread::sleep_for(pause);
  }
}

/// Writes all of `content` at the start of `file`; the system's error, else 0.
DWORD write_at_start(HANDLE file, std::string_view content) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return ::GetLastError();
  while (!content.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1 << 20));
    if (!::WriteFile(file, content.data(), chunk, &written, nullptr)) return ::GetLastError();
    content.remove_prefix(written);
  }
  return 0;
}

/// Makes `file` hold exactly `content` on disk; the system's error, else 0.
DWORD write_whole(HANDLE file, std::string_view content) {
  if (const DWORD error = write_at_start(file, content); error != 0) return error;
  if (!::SetEndOfFile(file) || !::FlushFileBuffers(file)) return ::GetLastError();
  return 0;
}

/// Writes `content` into the file at `path` itself (owner-only when it is created); the
/// system's error, else 0.
DWORD write_in_place(const std::string& path, std::string_view content) {
  auto security = windows::OwnerOnlySecurity::create();
  if (!security) return ERROR_ACCESS_DENIED;
  UniqueHandle file(::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  (*security)->attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
  if (!file) return ::GetLastError();
  return write_whole(file.get(), content);
}

}  // namespace

Result<PreparedReplacement> PreparedReplacement::prepare(const std::string& path,
                                                         std::size_t reserve) {
  const std::string directory = parent_directory(path);
  const std::string shown = directory.empty() ? "." : directory;
  auto created = create_temporary_file(directory, ".tmp", "");
  if (!created) {
    return fail(CommandError::io_text("cannot write to " + shown + ": " + created.error().text()));
  }
  auto& [temporary, fd] = *created;
  if (const DWORD error = write_at_start(handle_of(fd.get()), std::string(reserve, ' '));
      error != 0) {
    return fail(CommandError::io("cannot write to " + shown, static_cast<int>(error)));
  }
  return PreparedReplacement(path, std::move(temporary), std::move(fd));
}

Result<void> PreparedReplacement::commit(std::string_view content) {
  if (!fd_) return fail(CommandError::io_text("the save of " + path_ + " was already made"));
  DWORD error = write_whole(handle_of(fd_.get()), content);
  const bool written = error == 0;
  if (fd_.close() != 0 && error == 0) error = ERROR_WRITE_FAULT;
  if (error == 0) error = move_into_place(temporary_->path(), path_);
  if (error == 0) {
    temporary_->release();
    return {};
  }
  // The content may be all that is left of a credential the server no longer accepts: keep it
  // in the file itself rather than lose it.
  if (write_in_place(path_, content) == 0) return {};
  if (!written) return fail(CommandError::io("failed to write " + path_, static_cast<int>(error)));
  const std::string kept = temporary_->path();
  temporary_->release();
  return fail(
      CommandError::io("failed to replace " + path_ + " (the new content is in " + kept + ")",
                       static_cast<int>(error)));
}

Result<void> replace_file_atomically(const std::string& path, std::string_view content) {
  auto created = create_temporary_file(parent_directory(path), ".tmp", "");
  if (!created) return fail(created.error());
  auto& [temporary, fd] = *created;
  if (auto written = write_all_to(fd.get(), content, temporary.path()); !written) return written;
  if (!::FlushFileBuffers(handle_of(fd.get()))) {
    return fail(CommandError::io("failed to write " + temporary.path(), windows::last_error()));
  }
  if (const int error = fd.close(); error != 0) {
    return fail(CommandError::io("failed to write " + temporary.path(), error));
  }
  if (const DWORD error = move_into_place(temporary.path(), path); error != 0) {
    return fail(CommandError::io("failed to replace " + path, static_cast<int>(error)));
  }
  temporary.release();
  return {};
}

void remove_stale_temporary_files(const std::string& directory, std::chrono::seconds older_than) {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = wide(join_path(directory.empty() ? "." : directory, ".tmp*"));
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  // File times count 100-nanosecond steps.
  FILETIME now_time{};
  ::GetSystemTimeAsFileTime(&now_time);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  const std::uint64_t age = static_cast<std::uint64_t>(older_than.count()) * 10'000'000u;
  do {
    const std::string name = windows::narrow(found.cFileName);
    if (!is_temporary_name(name)) continue;
    const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((found.dwFileAttributes & skipped) != 0) continue;
    if (ticks(now_time) < age || ticks(found.ftLastWriteTime) >= ticks(now_time) - age) continue;
    ::DeleteFileW(wide(join_path(directory.empty() ? "." : directory, name)).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace velmora
