#include <array>
#include <memory>

#include "platform/base/environment.hpp"
#include "platform/base/windows_api.hpp"
#include "platform/files/program_files.hpp"
#include "platform/process/search_path.hpp"

namespace velmora {
namespace {

using windows::UniqueHandle;
using windows::wide;

/// Opens `path` (following links) for reading its data and attributes.
UniqueHandle open_for_reading(const std::wstring& path) {
  return UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

/// "\\?\C:\x" and "\\?\UNC\server\share" in their ordinary forms.
std::wstring without_long_prefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\" + path.substr(7);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

std::optional<std::wstring> own_program_wide() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool read_full(HANDLE file, std::array<char, 65536>& buffer, DWORD& filled) {
  filled = 0;
  while (filled < buffer.size()) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer.data() + filled, static_cast<DWORD>(buffer.size() - filled), &n,
                    nullptr)) {
      return false;
    }
    if (n == 0) break;
    filled += n;
  }
  return true;
}

bool same_bytes(HANDLE a, HANDLE b) {
  auto left = std::make_unique<std::array<char, 65536>>();
  auto right = std::make_unique<std::array<char, 65536>>();
  for (;;) {
    DWORD n = 0, m = 0;
    if (!read_full(a, *left, n) || !read_full(b, *right, m) || n != m) return false;
    if (n == 0) return true;
    if (!std::equal(left->begin(), left->begin() + n, right->begin())) return false;
  }
}

}  // namespace

std::vector<std::string> search_candidates(std::string_view path_variable, std::string_view name) {
  return windows_search_candidates(path_variable, name);
}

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

std::optional<std::string> own_program_path() {
  const auto own = own_program_wide();
  if (!own) return std::nullopt;
  return windows::narrow(*own);
}

bool is_own_program_file(const std::string& path) {
  const auto own_path = own_program_wide();
  if (!own_path) return false;
  const UniqueHandle candidate = open_for_reading(wide(path));
  const UniqueHandle own = open_for_reading(*own_path);
  if (!candidate || !own) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!::GetFileInformationByHandle(candidate.get(), &a) ||
      !::GetFileInformationByHandle(own.get(), &b)) {
    return false;
  }
  if (a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
      a.nFileIndexLow == b.nFileIndexLow) {
    return true;
  }
  if (a.nFileSizeHigh != b.nFileSizeHigh || a.nFileSizeLow != b.nFileSizeLow) return false;
  return same_bytes(candidate.get(), own.get());
}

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

}  // namespace velmora
