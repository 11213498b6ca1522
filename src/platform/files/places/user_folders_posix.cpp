#include <pwd.h>
#include <unistd.h>

#include "platform/base/environment.hpp"
#include "platform/files/places/user_folders.hpp"

namespace velmora {
namespace {

std::optional<std::string> home_directory(const Environment& env) {
  if (auto home = env.get("HOME"); home && !home->empty()) return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> user_data_folder(const Environment& env) {
#ifdef __APPLE__
  if (auto home = home_directory(env)) return *home + "/Library/Application Support";
#else
  if (auto xdg = env.get("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) return xdg;
  if (auto home = home_directory(env)) return *home + "/.local/share";
#endif
  return std::nullopt;
}

}  // namespace velmora
