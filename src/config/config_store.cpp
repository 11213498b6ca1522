#include "config/config_store.hpp"

#include <pwd.h>
#include <unistd.h>

#include "config/config_json.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace velmora {
namespace {

/// A real record is well under 16 KiB; the cap only stops a file that cannot be one.
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

/// How old a leftover temporary file must be before a save removes it: far longer than any
/// save takes, well under an hour.
constexpr std::chrono::seconds kAbandonedTemporaryAge{10 * 60};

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

/// The base folder of the data directory, without "velmora".
std::optional<std::string> data_base_directory(const Environment& env) {
  if (auto explicit_dir = env.get("VELMORA_DATA_DIR")) return explicit_dir;
#ifdef __APPLE__
  if (auto home = home_directory(env)) return *home + "/Library/Application Support";
#else
  if (auto xdg = env.get("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) return xdg;
  if (auto home = home_directory(env)) return *home + "/.local/share";
#endif
  return std::nullopt;
}

std::string join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

}  // namespace

Result<std::string> config_path(const Environment& env) {
  const auto base = data_base_directory(env);
  if (!base) return fail("could not determine a user data directory");
  return join(join(*base, "velmora"), "config.json");
}

Result<Config> load_config(const Environment& env) {
  auto path = config_path(env);
  if (!path) return fail(path.error());
  auto text = read_file_if_exists(*path, kMaxConfigBytes);
  if (!text) return fail(text.error());
  if (!*text) return Config{};
  if (!is_valid_utf8(**text))
    return fail(CommandError::io_text("stream did not contain valid UTF-8"));
  return parse_config(**text);
}

Result<void> save_config(const Environment& env, const Config& config) {
  auto path = config_path(env);
  if (!path) return fail(path.error());
  const std::string directory = parent_directory(*path);
  if (directory.empty()) return fail("invalid velmora config path");
  if (auto made = create_directories(directory, 0700); !made) return made;
  if (auto replaced = replace_file_atomically(*path, render_config(config)); !replaced) {
    return replaced;
  }
  // A save killed before its rename leaves a temporary file full of tokens; clear those once
  // they are clearly abandoned.
  remove_stale_temporary_files(directory, kAbandonedTemporaryAge);
  return {};
}

}  // namespace velmora
