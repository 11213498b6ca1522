#include "config/config_store.hpp"

#include "config/config_json.hpp"
#include "platform/base/environment.hpp"
#include "platform/files/files.hpp"
#include "platform/files/user_folders.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

/// A real record is well under 16 KiB; the cap only stops a file that cannot be one.
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

/// How old a leftover temporary file must be before a save removes it: far longer than any
/// save takes, well under an hour.
constexpr std::chrono::seconds kAbandonedTemporaryAge{10 * 60};

/// How long a command waits for another to finish its refresh and save: a holder makes at most
/// one request (10 seconds at most) under the lock, so a few of them queued fit.
constexpr std::chrono::seconds kLockWait{30};

/// The base folder of the data directory, without "velmora".
std::optional<std::string> data_base_directory(const Environment& env) {
  if (auto explicit_dir = env.get("VELMORA_DATA_DIR")) return explicit_dir;
  return user_data_folder(env);
}

Result<Config> load_config_at(const std::string& path) {
  auto text = read_file_if_exists(path, kMaxConfigBytes);
  if (!text) return fail(text.error());
  if (!*text) return Config{};
  if (!is_valid_utf8(**text))
    return fail(CommandError::io_text("stream did not contain valid UTF-8"));
  return parse_config(**text);
}

/// The data directory of `path`, created (mode 0700) when missing.
Result<std::string> make_data_directory(const std::string& path) {
  std::string directory = parent_directory(path);
  if (directory.empty()) return fail("invalid velmora config path");
  if (auto made = create_directories(directory, 0700); !made) return fail(made.error());
  return directory;
}

}  // namespace

Result<std::string> config_path(const Environment& env) {
  const auto base = data_base_directory(env);
  if (!base) return fail("could not determine a user data directory");
  return join_path(join_path(*base, "velmora"), "config.json");
}

Result<Config> load_config(const Environment& env) {
  auto path = config_path(env);
  if (!path) return fail(path.error());
  return load_config_at(*path);
}

Result<ConfigLock> lock_config(const Environment& env) {
  auto path = config_path(env);
  if (!path) return fail(path.error());
  auto directory = make_data_directory(*path);
  if (!directory) return fail(directory.error());
  auto lock = lock_file(join_path(*directory, "config.lock"), kLockWait);
  if (!lock) return fail(lock.error());
  return ConfigLock(std::move(*lock), std::move(*path));
}

Result<Config> load_config(const ConfigLock& lock) { return load_config_at(lock.config_path()); }

Result<void> save_config(const ConfigLock& lock, const Config& config) {
  const std::string& path = lock.config_path();
  auto directory = make_data_directory(path);
  if (!directory) return fail(directory.error());
  if (auto replaced = replace_file_atomically(path, render_config(config)); !replaced) {
    return replaced;
  }
  // A save killed before its rename leaves a temporary file full of tokens; clear those once
  // they are clearly abandoned.
  remove_stale_temporary_files(*directory, kAbandonedTemporaryAge);
  return {};
}

Result<void> save_config(const Environment& env, const Config& config) {
  auto lock = lock_config(env);
  if (!lock) return fail(lock.error());
  return save_config(*lock, config);
}

Result<Config> update_config(const Environment& env, const std::function<void(Config&)>& change) {
  auto lock = lock_config(env);
  if (!lock) return fail(lock.error());
  auto config = load_config(*lock);
  if (!config) return config;
  change(*config);
  if (auto saved = save_config(*lock, *config); !saved) return fail(saved.error());
  return config;
}

Result<Config> save_changed_fields(const Environment& env, const Config& base,
                                   const Config& changed) {
  return update_config(env, [&](Config& stored) {
    for (const ConfigField& field : kConfigFields) {
      if (base.*field.member != changed.*field.member) stored.*field.member = changed.*field.member;
    }
  });
}

}  // namespace velmora
