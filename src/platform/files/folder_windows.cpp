#include "platform/files/folder.hpp"

#include <io.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/base/windows_api.hpp"
#include "platform/files/file_access.hpp"
#include "platform/files/owner_only_windows.hpp"
#include "platform/files/temporary_files.hpp"

namespace velmora {
namespace {

using windows::UniqueHandle;
using windows::wide;

// Replacing a file fails while another program (a virus scanner, a backup tool, an editor, a
// second `vl`) has it open without sharing deletion. Such locks pass, so the move is tried again,
// at growing intervals, for a few seconds: a save often follows a sign-in the server has already
// recorded, and failing it would lose that.
constexpr std::chrono::milliseconds kMoveWait{5000};
constexpr std::chrono::milliseconds kFirstMovePause{50};
constexpr std::chrono::milliseconds kLongestMovePause{500};

/// The system handle behind a descriptor of the C runtime.
HANDLE handle_of(const UniqueFd& fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get()));
}

/// A path the system can open: "" is the current folder.
std::string openable(const std::string& path) { return path.empty() ? "." : path; }

}  // namespace

Result<std::optional<Folder>> Folder::open(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(openable(path)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::optional<Folder>();
    }
    return fail(CommandError::io(path, static_cast<int>(error)));
  }
  // A file in the folder's place: nothing can be in it.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::optional<Folder>();
  return std::optional<Folder>(Folder(path, -1));
}

// Folders are not judged here; the files in them are, by their owner.
Result<std::optional<Folder>> Folder::open_own(const std::string& path) { return open(path); }

Folder& Folder::operator=(Folder&& other) noexcept {
  path_ = std::move(other.path_);
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}

Folder::~Folder() = default;

std::string Folder::path_of(std::string_view name) const { return join_path(path_, name); }

Result<Folder> Folder::duplicate() const { return Folder(path_, -1); }

Result<std::optional<std::string>> Folder::read_file(std::string_view name, std::size_t max_bytes,
                                                     bool only_own) const {
  const std::string path = path_of(name);
  if (only_own) {
    if (auto why = untrusted_because(path)) return fail(path + " " + *why + "; refusing to use it");
  }
  return read_file_if_exists(path, max_bytes);
}

Result<std::pair<std::string, UniqueFd>> Folder::create_unique_file(std::string_view prefix) const {
  auto created = create_temporary_file(path_, prefix, "");
  if (!created) return fail(created.error());
  auto& [temporary, fd] = *created;
  std::string path = temporary.path();
  temporary.release();
  const auto separator = path.find_last_of("\\/");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  return std::pair{std::move(name), std::move(fd)};
}

Result<UniqueFd> Folder::open_for_writing(std::string_view name) const {
  const std::string path = path_of(name);
  auto security = windows::OwnerOnlySecurity::create();
  if (!security) return fail(security.error());
  HANDLE file =
      ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, (*security)->attributes(),
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(CommandError::io(path, windows::last_error()));
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    ::CloseHandle(file);
    return fail(CommandError::io(path, static_cast<int>(ERROR_INVALID_HANDLE)));
  }
  return UniqueFd(fd);
}

int Folder::rename(std::string_view from_name, std::string_view to_name) const {
  const std::wstring from = wide(path_of(from_name));
  const std::wstring to = wide(path_of(to_name));
  const auto give_up = std::chrono::steady_clock::now() + kMoveWait;
  for (auto pause = kFirstMovePause;; pause = std::min(pause * 2, kLongestMovePause)) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD error = ::GetLastError();
    const bool locked = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                        error == ERROR_LOCK_VIOLATION;
    if (!locked || std::chrono::steady_clock::now() >= give_up) return static_cast<int>(error);
    std::this_thread::sleep_for(pause);
  }
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
int Folder::sync() const { return 0; }

void Folder::remove(std::string_view name) const noexcept {
  ::DeleteFileW(wide(path_of(name)).c_str());
}

void Folder::remove_stale_temporary_files(std::chrono::seconds older_than) const noexcept {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = wide(join_path(openable(path_), ".tmp*"));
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
    ::DeleteFileW(wide(join_path(openable(path_), name)).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

int write_at_start(const UniqueFd& fd, std::string_view content) {
  const HANDLE file = handle_of(fd);
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return windows::last_error();
  while (!content.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1 << 20));
    if (!::WriteFile(file, content.data(), chunk, &written, nullptr)) return windows::last_error();
    content.remove_prefix(written);
  }
  return 0;
}

int write_whole_file(const UniqueFd& fd, std::string_view content) {
  if (const int error = write_at_start(fd, content); error != 0) return error;
  if (!::SetEndOfFile(handle_of(fd))) return windows::last_error();
  return sync_file(fd);
}

int sync_file(const UniqueFd& fd) {
  return ::FlushFileBuffers(handle_of(fd)) ? 0 : windows::last_error();
}

}  // namespace velmora
