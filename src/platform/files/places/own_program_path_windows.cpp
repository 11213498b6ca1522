#include <array>
#include <memory>

#include "platform/base/windows_api.hpp"
#include "platform/files/places/own_program_path.hpp"

namespace velmora {
namespace {

using windows::open_for_reading;
using windows::UniqueHandle;
using windows::wide;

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

}  // namespace velmora
