#include <io.h>

#include <fcntl.h>

#include <algorithm>

#include "platform/base/windows_api.hpp"
#include "platform/files/files.hpp"
#include "platform/files/owner_only_windows.hpp"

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

/// The whole of the file open as `file`, up to `max_bytes`.
Result<std::string> read_handle(HANDLE file, const std::string& path, std::size_t max_bytes) {
  // A pipe or a device in its place could block or never end.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    return fail(CommandError::io_text(path + " is not a regular file"));
  }
  const auto too_long = [&] {
    return fail(CommandError::io_text(path + " is larger than the " + std::to_string(max_bytes) +
                                      " bytes allowed"));
  };
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    return too_long();
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      return fail(CommandError::io(windows::last_error()));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (n > max_bytes - content.size()) return too_long();
    content.append(buffer, n);
  }
  return content;
}

}  // namespace

// The descriptor is forgotten even when closing fails, so a second call returns 0 and cannot close
// a number the runtime has since reused. The runtime reports through errno, so a failure is turned
// into a system error code, the kind CommandError::io gets elsewhere here.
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
  auto content = read_handle(file.get(), path, max_bytes);
  if (!content) return fail(content.error());
  return std::optional<std::string>(std::move(*content));
}

Result<std::string> read_open_file(const UniqueFd& fd, const std::string& path,
                                   std::size_t max_bytes) {
  return read_handle(handle_of(fd.get()), path, max_bytes);
}

// Adds a separator only where one is needed: "C:\x" and "a" give "C:\x\a", "C:\" and "a" give
// "C:\a", and an empty base gives just "a", relative to the current directory.
std::string join_path(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (is_separator(base.back())) return base + std::string(name);
  return base + "\\" + std::string(name);
}

// "C:\x\a" gives "C:\x" and "C:\a" gives "C:\" with its separator, because "C:" alone would mean
// the current directory on that drive. A bare name gives an empty string, which join_path accepts
// as a base.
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
  // An existing directory ends the recursion and keeps the permissions it has; only directories
  // created here receive `security`.
  if (path.empty() || is_directory(path)) return {};
  const std::string parent = parent_directory(path);
  // A root is its own parent, so without the comparison a missing drive would recurse forever
  // instead of reaching the system's error below.
  if (!parent.empty() && parent != path) {
    if (auto made = create_directories_with(parent, security); !made) return made;
  }
  if (!::CreateDirectoryW(wide(path).c_str(), security)) {
    const DWORD error = ::GetLastError();
    // Another process may create the directory between the check and this call, which is as good
    // as success. A file of that name remains an error.
    if (error == ERROR_ALREADY_EXISTS && is_directory(path)) return {};
    return fail(CommandError::io(static_cast<int>(error)));
  }
  return {};
}

}  // namespace

// Only the group and other bits choose the branch: 0755 & 077 is 055, so the parent's grants
// apply, while 0700 & 077 is 0.
Result<void> create_directories(const std::string& path, unsigned mode) {
  // A mode for the owner alone (0700) is an owner-only DACL here; any other mode takes what the
  // parent folder grants.
  if ((mode & 077u) != 0) return create_directories_with(path, nullptr);
  if (path.empty() || is_directory(path)) return {};
  // `security` must outlive the call below, since attributes() points into it.
  auto security = windows::OwnerOnlySecurity::create();
  if (!security) return fail(security.error());
  return create_directories_with(path, (*security)->attributes());
}

// Writes straight to the system handle, so nothing waits in a buffer of the C runtime. Empty
// content succeeds without a write.
Result<void> write_all_to(int fd, std::string_view content, const std::string& path) {
  const HANDLE handle = handle_of(fd);
  while (!content.empty()) {
    DWORD written = 0;
    // At most 1 MiB goes out per call, which also keeps the length within a DWORD: 2.5 MiB is
    // written as 1, 1 and 0.5 MiB.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1 << 20));
    if (!::WriteFile(handle, content.data(), chunk, &written, nullptr)) {
      return fail(CommandError::io("failed to write " + path, windows::last_error()));
    }
    // Advances by what was really written, so a partial write continues where it stopped.
    content.remove_prefix(written);
  }
  return {};
}

}  // namespace velmora
