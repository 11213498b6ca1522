#include "config/config_store.hpp"

#include "config/config_json.hpp"
#include "platform/files/files.hpp"
#include "platform/files/user_folders.hpp"
#include "platform/process/environment.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

/// A real record is well under 16 KiB; the cap only stops a file that cannot be one.
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

/// How old a leftover temporary file must be before a save removes it: far longer than any
/// save takes, well under an hour.
constexpr std::chrono::seconds kAbandonedTemporaryAge{10 * 60};

/// The base folder of the data directory, without "velmora".
std::optional<std::string> data_base_directory(const Environment& env) {
  if (auto explicit_dir = env.get("VELMORA_DATA_DIR")) return explicit_dir;
  return user_data_folder(env);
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
