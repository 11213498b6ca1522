#include "platform/base/environment.hpp"
#include "platform/base/windows_api.hpp"

namespace velmora {

bool environment_names_equal(std::string_view a, std::string_view b) {
  const std::wstring left = windows::wide(a);
  const std::wstring right = windows::wide(b);
  return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::string> RealEnvironment::get(std::string_view name) const {
  const std::wstring wide_name = windows::wide(name);
  if (wide_name.empty() || wide_name.find(L'=') != std::wstring::npos) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (length < value.size()) {
      value.resize(length);
      return windows::narrow(value);
    }
    value.resize(length);
  }
}

std::vector<std::pair<std::string, std::string>> RealEnvironment::all() const {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entry += text.size() + 1;
    // Names of the hidden per-drive variables ("=C:") begin with '='; the name's own '=' is
    // the first one after that.
    const auto equals = text.find(L'=', 1);
    if (equals == std::wstring_view::npos) continue;
    out.emplace_back(windows::narrow(text.substr(0, equals)),
                     windows::narrow(text.substr(equals + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace velmora
