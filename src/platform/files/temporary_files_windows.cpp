#include <io.h>

#include <fcntl.h>

#include <filesystem>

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
    std::string value = env.get(name).value_or("");
    while (value.size() > 3 && (value.back() == '\\' || value.back() == '/')) value.pop_back();
    if (!value.empty()) return value;
  }
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n == 0 || n > buffer.size()) return ".";
  buffer.resize(n);
  while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  return windows::narrow(buffer);
}

void TemporaryFile::discard() noexcept {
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
    HANDLE handle = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, (*security)->attributes(),
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return fail(CommandError::io(static_cast<int>(error)));
    }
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

Result<TemporaryDirectory> TemporaryDirectory::create(const Environment& env) {
  // Whatever the temporary folder grants (`TMP` may name a shared one), the new folder and what
  // is written in it are the owner's alone.
  const std::string parent = temporary_directory(env);
  auto security = windows::OwnerOnlySecurity::create();
  if (!security) return fail(security.error());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = join_path(parent, ".tmp" + random_alphanumeric(6));
    if (::CreateDirectoryW(windows::wide(path).c_str(), (*security)->attributes())) {
      return TemporaryDirectory(std::move(path));
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      return fail(CommandError::io(windows::last_error()));
  }
  return fail(CommandError::io(static_cast<int>(ERROR_ALREADY_EXISTS)));
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(windows::wide(path_)), ignored);
}

}  // namespace velmora
