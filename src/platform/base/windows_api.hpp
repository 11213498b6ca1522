#pragma once

// Shared by the Windows files of the platform folders (and their tests) only: <windows.h>, the
// conversions between the program's byte strings and the system's UTF-16, and an owner for handles.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/unicode/wide_text.hpp"

namespace velmora::windows {

/// The UTF-16 form of a byte string of the program (see `utf16_from_wtf8`).
inline std::wstring wide(std::string_view text) {
  const std::u16string utf16 = utf16_from_wtf8(text);
  return std::wstring(utf16.begin(), utf16.end());
}

/// The program's byte string for UTF-16 text of the system (see `wtf8_from_utf16`).
inline std::string narrow(std::wstring_view text) {
  return wtf8_from_utf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

/// A handle closed by its owner. Both null and INVALID_HANDLE_VALUE mean "none".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  /// Closes the handle now.
  void reset() {
    if (*this) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

/// True when the program runs under Wine rather than on Windows itself: a few system behaviours
/// differ there (see the callers).
inline bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

/// The last system error as the program's error number.
inline int last_error() { return static_cast<int>(::GetLastError()); }

/// Opens `path` (following links) for reading its data and attributes, sharing it with every
/// other opener.
inline UniqueHandle open_for_reading(const std::wstring& path) {
  return UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace velmora::windows
