/*
 * Creates and removes temporary files and folders on Windows through the Win32 API. The two create
 * functions try random names until one is new, at most 100 times, and hand back an object that
 * owns the result. A folder can carry an empty marker file, and the sweep at the end of the code
 * uses that marker to recognise folders an earlier run left behind. The sweep checks name, kind,
 * age, marker and owner before it deletes, and takes the marker last. Paths are held as narrow
 * strings and widened for each system call.
 */
#include <aclapi.h>
#include <io.h>

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/base/random.hpp"
#include "platform/base/windows_api.hpp"
#include "platform/files/files.hpp"
#include "platform/files/owner_only_windows.hpp"
#include "platform/files/temporary_files.hpp"

namespace velmora {

using windows::wide;

std::string temporary_directory(const Environment& env) {
  // The variables GetTempPathW reads, in its order, taken from `env` so that a child's or a
  // test's environment decides; the system's answer when neither is set.
  for (const char* name : {"TMP", "TEMP"}) {
    // Unset and empty count alike, so an empty TMP falls through to TEMP. The size limit below
    // keeps a drive root whole: "C:\Temp\" becomes "C:\Temp", but "C:\" has three characters and
    // keeps its backslash, without which it would mean the drive's current directory.
    std::string value = env.get(name).value_or("");
    while (value.size() > 3 && (value.back() == '\\' || value.back() == '/')) value.pop_back();
    if (!value.empty()) return value;
  }
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // Zero means failure, and a value above the buffer size is the size needed, with no usable path
  // written. Both fall back to the current directory.
  if (n == 0 || n > buffer.size()) return ".";
  buffer.resize(n);
  while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  return windows::narrow(buffer);
}

void TemporaryFile::discard() noexcept {
  // A failed delete goes unreported. The file is opened with share mode 0, so the delete fails
  // while the descriptor from `create_temporary_file` is still open; close that first.
  if (!path_.empty()) ::DeleteFileW(wide(path_).c_str());
}

Result<std::pair<TemporaryFile, UniqueFd>> create_temporary_file(const std::string& directory,
                                                                 std::string_view prefix,
                                                                 std::string_view suffix) {
  // Readable by the owner alone, as 0600 is on POSIX; a rename keeps that.
  auto security = windows::OwnerOnlySecurity::create();
  if (!security) return fail(security.error());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path =
        join_path(directory, std::string(prefix) + random_alphanumeric(6) + std::string(suffix));
    // CREATE_NEW fails on a name already present, so an existing file is never opened or
    // truncated; only that failure leads to another name.
    HANDLE handle = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, (*security)->attributes(),
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return fail(CommandError::io(static_cast<int>(error)));
    }
    // On success the descriptor takes over the handle, and closing it closes both. On failure the
    // handle is still ours, so it is closed first and the file deleted after.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
      ::CloseHandle(handle);
      ::DeleteFileW(wide(path).c_str());
      return fail(CommandError::io(static_cast<int>(ERROR_TOO_MANY_OPEN_FILES)));
    }
    return std::pair{TemporaryFile(std::move(path)), UniqueFd(fd)};
  }
  return fail(CommandError::io(static_cast<int>(ERROR_FILE_EXISTS)));
}

namespace {

using windows::wide;

/// Deeper than anything a program writes into its temporary home.
constexpr int kMaxDepth = 32;

std::uint64_t ticks(const FILETIME& time) {
  // Joins the two halves into one number that can be compared and subtracted: high 1 and low 5
  // give 4294967301.
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

/// Frees what the system allocated with LocalAlloc.
struct LocalMemory {
  void* memory = nullptr;
  ~LocalMemory() { ::LocalFree(memory); }
};

/// True when `path` is owned by the user this program runs as.
bool owned_by_user(const std::string& path) {
  HANDLE token_handle = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle)) return false;
  const windows::UniqueHandle token(token_handle);
  // Asked twice: the first call has no buffer and only reports the size needed, the second fills
  // `user`.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
    return false;
  }
  // `owner` points into the memory `descriptor` frees, so it must not be used after `descriptor`
  // goes out of scope.
  PSID owner = nullptr;
  LocalMemory descriptor;
  if (::GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              &owner, nullptr, nullptr, nullptr,
                              &descriptor.memory) != ERROR_SUCCESS ||
      owner == nullptr) {
    return false;
  }
  return ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != FALSE;
}

/// Removes what the folder `path` holds but `keep`. A link or junction is removed itself,
/// never entered. False when something stayed.
bool remove_contents(const std::string& path, int depth, std::string_view keep = {}) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(wide(join_path(path, "*")).c_str(), &found);
  // A search that finds no entry at all means there is nothing to remove, which counts as success.
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  bool all = true;
  do {
    const std::string name = windows::narrow(found.cFileName);
    if (name == "." || name == ".." || name == keep) continue;
    const std::string inner = join_path(path, name);
    const std::wstring wide_inner = wide(inner);
    const DWORD attributes = found.dwFileAttributes;
    // Windows refuses to delete a read-only file, so the attribute is cleared first.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::SetFileAttributesW(wide_inner.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (folder && !link) {
      // The folder must be emptied before RemoveDirectoryW accepts it. `keep` is not passed down,
      // so it protects a name at the top level only. The sweep starts at depth 1; a call at depth
      // 32 still deletes files but enters no subfolder, and the false it returns keeps every
      // folder above in place.
      if (depth >= kMaxDepth || !remove_contents(inner, depth + 1) ||
          !::RemoveDirectoryW(wide_inner.c_str())) {
        all = false;
      }
    } else if (folder) {
      if (!::RemoveDirectoryW(wide_inner.c_str())) all = false;
    } else if (!::DeleteFileW(wide_inner.c_str())) {
      all = false;
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return all;
}

}  // namespace

Result<TemporaryDirectory> TemporaryDirectory::create(const Environment& env,
                                                      std::string_view marker) {
  // Whatever the temporary folder grants (`TMP` may name a shared one), the new folder and what
  // is written in it are the owner's alone.
  const std::string parent = temporary_directory(env);
  auto security = windows::OwnerOnlySecurity::create();
  if (!security) return fail(security.error());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // This shape has to stay in step with `is_temporary_name`, or the sweep would no longer find
    // these folders.
    std::string path = join_path(parent, ".tmp" + random_alphanumeric(6));
    if (::CreateDirectoryW(wide(path).c_str(), (*security)->attributes())) {
      // From here the object owns the folder, so a failure to create the marker removes the folder
      // again on return.
      TemporaryDirectory directory(std::move(path));
      if (!marker.empty()) {
        // The marker stays empty and its handle closes at the end of this block, so here only age
        // tells the sweep that a folder was abandoned.
        const windows::UniqueHandle file(
            ::CreateFileW(wide(join_path(directory.path(), marker)).c_str(), GENERIC_WRITE, 0,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return fail(CommandError::io(windows::last_error()));
      }
      return directory;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      return fail(CommandError::io(windows::last_error()));
  }
  return fail(CommandError::io(static_cast<int>(ERROR_ALREADY_EXISTS)));
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(std::filesystem::path(windows::wide(path_)), ignored);
}

void remove_stale_marked_directories(const Environment& env, std::string_view marker,
                                     std::chrono::seconds older_than) {
  // The marker must be a plain name: a separator could make the joined path point outside the
  // folder being examined.
  if (marker.empty() || marker.find_first_of("\\/") != std::string_view::npos) return;
  const std::string parent = temporary_directory(env);
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(wide(join_path(parent, ".tmp*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  // File times count 100-nanosecond steps.
  FILETIME now_time{};
  ::GetSystemTimeAsFileTime(&now_time);
  const std::uint64_t age = static_cast<std::uint64_t>(older_than.count()) * 10'000'000u;
  do {
    const std::string name = windows::narrow(found.cFileName);
    if (!is_temporary_name(name)) continue;
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      continue;
    }
    // The first test keeps the unsigned subtraction from wrapping. With now at 100 and an age of
    // 30, a folder written at 70 is skipped and one written at 69 goes on.
    if (ticks(now_time) < age || ticks(found.ftLastWriteTime) >= ticks(now_time) - age) continue;
    const std::string path = join_path(parent, name);
    const std::string mark = join_path(path, marker);
    // The attributes are those of a link itself, not its target, so a marker that is a link is
    // rejected below.
    const DWORD mark_attributes = ::GetFileAttributesW(wide(mark).c_str());
    if (mark_attributes == INVALID_FILE_ATTRIBUTES ||
        (mark_attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !owned_by_user(path)) {
      continue;
    }
    // The marker goes last, so that a folder only partly removed is found again next time.
    if (remove_contents(path, 1, marker) && ::DeleteFileW(wide(mark).c_str())) {
      ::RemoveDirectoryW(wide(path).c_str());
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace velmora
