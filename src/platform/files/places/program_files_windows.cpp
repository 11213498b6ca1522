#include "platform/base/windows_api.hpp"
#include "platform/files/places/program_files.hpp"

namespace velmora {
namespace {

using windows::open_for_reading;
using windows::UniqueHandle;
using windows::wide;

/// "\\?\C:\x" and "\\?\UNC\server\share" in their ordinary forms.
std::wstring without_long_prefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\" + path.substr(7);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

bool is_executable_file(const std::string& path) {
  // Opening follows links; a directory cannot be opened this way, a file can.
  const UniqueHandle file = open_for_reading(wide(path));
  if (!file) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> canonical_path(const std::string& path) {
  const UniqueHandle file(
      ::CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return windows::narrow(without_long_prefix(std::move(buffer)));
    }
    buffer.resize(n);
  }
}

}  // namespace velmora
