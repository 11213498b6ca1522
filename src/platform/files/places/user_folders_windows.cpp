#include "platform/base/windows_api.hpp"

// Needs <windows.h> first.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/base/environment.hpp"
#include "platform/files/places/user_folders.hpp"

namespace velmora {
namespace {

std::optional<std::string> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::optional<std::string> out;
  if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') out = windows::narrow(path);
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace

std::optional<std::string> user_data_folder(const Environment& env) {
  if (auto local = known_folder(FOLDERID_LocalAppData)) return local;
  if (auto profile = known_folder(FOLDERID_Profile)) return profile;
  if (auto home = env.get("USERPROFILE"); home && !home->empty()) return home;
  return std::nullopt;
}

}  // namespace velmora
