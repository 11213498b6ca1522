#pragma once

// Where `config.json` lives, and its load and atomic save under the lock.

#include <functional>
#include <string>

#include "config/config.hpp"
#include "platform/base/command_error.hpp"
#include "platform/files/file_lock.hpp"

namespace velmora {

class Environment;

/// The full path of `config.json`: `$VELMORA_DATA_DIR` (even empty), else the user's local data
/// folder, else the home folder; always joined with "velmora".
Result<std::string> config_path(const Environment& env);

/// The stored record; the default (all empty) record when the file or its directory is missing.
Result<Config> load_config(const Environment& env);

/// The exclusive hold on `config.lock` beside `config.json`. Commands running at once take it
/// around every read-change-write of the record (a provider refresh and its save, a route
/// session's save), so one never writes back tokens another has already replaced.
class ConfigLock {
 public:
  /// The `config.json` this lock guards.
  const std::string& config_path() const { return config_path_; }

 private:
  friend Result<ConfigLock> lock_config(const Environment& env);
  ConfigLock(FileLock lock, std::string config_path)
      : lock_(std::move(lock)), config_path_(std::move(config_path)) {}

  FileLock lock_;
  std::string config_path_;
};

/// Takes the config lock, creating the data directory (mode 0700) when it is missing. Waits a
/// bounded time for another command to let go; then fails naming the lock file.
Result<ConfigLock> lock_config(const Environment& env);

/// The stored record, read under the lock.
Result<Config> load_config(const ConfigLock& lock);

/// Replaces `config.json` with `config` atomically, under the lock.
Result<void> save_config(const ConfigLock& lock, const Config& config);

/// Takes the lock and replaces `config.json` with the whole of `config`.
Result<void> save_config(const Environment& env, const Config& config);

/// Under the lock: reads the stored record, applies `change` and saves it. Returns the record
/// as saved.
Result<Config> update_config(const Environment& env, const std::function<void(Config&)>& change);

/// Writes into the stored record only the fields in which `changed` differs from `base` (the
/// record the command started from), leaving what another command saved meanwhile in the
/// others. Returns the record as saved.
Result<Config> save_changed_fields(const Environment& env, const Config& base,
                                   const Config& changed);

}  // namespace velmora
