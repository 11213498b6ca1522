#include "config/config_store.hpp"

#include <cerrno>

#include "config/config_json.hpp"
#include "platform/base/environment.hpp"
#include "platform/files/files.hpp"
#include "platform/files/places/user_folders.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

/// A real record is well under 16 KiB; the cap only stops a file that cannot be one.
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

/// How old a leftover temporary file must be before a save removes it: far longer than any
/// save takes, well under an hour.
constexpr std::chrono::seconds kAbandonedTemporaryAge{10 * 60};

/// The room a prepared save keeps beyond the current record: new tokens are about as long as
/// the ones they replace, a new sign-in's whole record is a few KiB.
constexpr std::size_t kSaveHeadroom = 8192;

/// The base folder of the data directory, without "velmora".
std::optional<std::string> data_base_directory(const Environment& env) {
  if (auto explicit_dir = env.get("VELMORA_DATA_DIR")) return explicit_dir;
  return user_data_folder(env);
}

/// The name of the record in the data directory, and of the lock beside it.
constexpr std::string_view kConfigName = "config.json";
constexpr std::string_view kLockName = "config.lock";

/// The data directory of `path`, opened: judged (this user's own, not writable by others) when
/// `checked`. Nothing when it does not exist.
Result<std::optional<Folder>> open_data_directory(const std::string& path, bool checked) {
  const std::string directory = parent_directory(path);
  return checked ? Folder::open_own(directory) : Folder::open(directory);
}

/// A refusal of a data directory or a record, as opposed to a failure to read it.
bool is_refusal(const CommandError& error) { return error.kind() == CommandError::Kind::Message; }

/// Why the data directory and `config.json` of `path` are refused, one message each.
std::vector<TrustProblem> trust_problems_at(const std::string& path) {
  auto folder = open_data_directory(path, true);
  if (!folder) {
    if (!is_refusal(folder.error())) return {};
    return {{parent_directory(path), folder.error().text()}};
  }
  if (!*folder) return {};
  auto text = (*folder)->read_file(kConfigName, kMaxConfigBytes, true);
  if (!text && is_refusal(text.error())) return {{path, text.error().text()}};
  return {};
}

/// The record in `folder`, judged when `checked`.
Result<Config> load_config_in(const Folder& folder, bool checked) {
  auto text = folder.read_file(kConfigName, kMaxConfigBytes, checked);
  if (!text) return fail(text.error());
  if (!*text) return Config{};
  if (!is_valid_utf8(**text))
    return fail(CommandError::io_text("stream did not contain valid UTF-8"));
  return parse_config(**text);
}

Result<Config> load_config_at(const std::string& path, bool checked) {
  auto folder = open_data_directory(path, checked);
  if (!folder) return fail(folder.error());
  if (!*folder) return Config{};
  return load_config_in(**folder, checked);
}

/// The data directory of `path`, created (mode 0700) when missing, opened and judged.
Result<Folder> make_data_directory(const std::string& path) {
  std::string directory = parent_directory(path);
  if (directory.empty()) return fail("invalid velmora config path");
  if (auto made = create_directories(directory, 0700); !made) return fail(made.error());
  auto folder = Folder::open_own(directory);
  if (!folder) return fail(folder.error());
  if (!*folder) return fail(CommandError::io(directory, ENOENT));
  return std::move(**folder);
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
  return load_config_at(*path, true);
}

Result<Config> load_signed_in_config(const Environment& env) {
  auto config = load_config(env);
  if (!config) return fail(config.error());
  if (!config->signed_in()) return fail(std::string(kNotSignedIn));
  return config;
}

Result<Config> load_config_unchecked(const Environment& env) {
  auto path = config_path(env);
  if (!path) return fail(path.error());
  return load_config_at(*path, false);
}

std::vector<TrustProblem> config_trust_problems(const Environment& env) {
  auto path = config_path(env);
  if (!path) return {};
  return trust_problems_at(*path);
}

Result<ConfigLock> lock_config(const Environment& env) { return lock_config(env, kConfigLockWait); }

Result<ConfigLock> lock_config(const Environment& env, std::chrono::milliseconds wait) {
  auto path = config_path(env);
  if (!path) return fail(path.error());
  auto folder = make_data_directory(*path);
  if (!folder) return fail(folder.error());
  auto lock = lock_file(*folder, kLockName, wait);
  if (!lock) return fail(lock.error());
  return ConfigLock(std::move(*lock), std::move(*path), std::move(*folder));
}

Result<Config> load_config(const ConfigLock& lock) { return load_config_in(lock.folder(), true); }

Result<void> save_config(const ConfigLock& lock, const Config& config) {
  if (auto replaced = replace_file_atomically(lock.folder(), kConfigName, render_config(config));
      !replaced) {
    return replaced;
  }
  // A save killed before its rename leaves a temporary file full of tokens; clear those once
  // they are clearly abandoned.
  lock.folder().remove_stale_temporary_files(kAbandonedTemporaryAge);
  return {};
}

Result<PreparedSave> prepare_save(const Environment& env, const Config& current) {
  auto path = config_path(env);
  if (!path) return fail(path.error());
  auto folder = make_data_directory(*path);
  if (!folder) return fail(folder.error());
  auto replacement = PreparedReplacement::prepare(std::move(*folder), kConfigName,
                                                  render_config(current).size() + kSaveHeadroom);
  if (!replacement) return fail(replacement.error());
  return PreparedSave(std::move(*replacement));
}

Result<void> save_config(const ConfigLock& lock, const Config& config, PreparedSave& prepared) {
  if (auto saved = prepared.replacement_.commit(render_config(config)); !saved) return saved;
  lock.folder().remove_stale_temporary_files(kAbandonedTemporaryAge);
  return {};
}

Result<void> save_config(const Environment& env, const Config& config) {
  auto lock = lock_config(env);
  if (!lock) return fail(lock.error());
  return save_config(*lock, config);
}

}  // namespace velmora
