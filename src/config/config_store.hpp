#pragma once

// Where `config.json` lives, and its load and atomic save under the lock.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "platform/base/command_error.hpp"
#include "platform/files/atomic_save.hpp"
#include "platform/files/file_lock.hpp"
#include "platform/files/files.hpp"
#include "platform/files/folder.hpp"

namespace velmora {

class Environment;

/// The full path of `config.json`: `$VELMORA_DATA_DIR` (even empty), else the user's local data
/// folder, else the home folder; always joined with "velmora".
Result<std::string> config_path(const Environment& env);

/// The stored record; the default (all empty) record when the file or its directory is missing.
/// A data directory or `config.json` that another user owns, or (POSIX) that the group or
/// others may write to, is refused with one line naming the path and what is wrong: whoever can
/// change the record can send the user's prompts and code to a server of theirs. On POSIX the
/// directory is opened once and judged by that open handle, and `config.json` is opened in it
/// without following a link, so a directory swapped or linked in meanwhile is never read; a
/// data directory that is another user's link is refused, this user's own link is followed.
Result<Config> load_config(const Environment& env);

/// The message of every call that needs a signed-in machine.
inline constexpr std::string_view kNotSignedIn = "not signed in; run `vl login`";

/// Loads the stored record and fails with the not-signed-in message unless it is signed in.
Result<Config> load_signed_in_config(const Environment& env);

/// The stored record without the ownership checks of `load_config`, for a report that shows
/// them as warnings instead.
Result<Config> load_config_unchecked(const Environment& env);

/// A path that `load_config` refuses, and the message it refuses it with.
struct TrustProblem {
  std::string path;
  std::string message;
};

/// What `load_config` refuses the data directory and `config.json` for, in that order; empty
/// when it refuses neither.
std::vector<TrustProblem> config_trust_problems(const Environment& env);

/// The exclusive hold on `config.lock` beside `config.json`. Commands running at once take it
/// around every read-change-write of the record (a provider refresh and its save, a route
/// session's save), so one never writes back tokens another has already replaced.
class ConfigLock {
 public:
  /// The `config.json` this lock guards.
  const std::string& config_path() const { return config_path_; }
  /// The data directory, held open since it was checked; the record and its saves are reached
  /// through it.
  const Folder& folder() const { return folder_; }

 private:
  friend Result<ConfigLock> lock_config(const Environment& env, std::chrono::milliseconds wait);
  ConfigLock(FileLock lock, std::string config_path, Folder folder)
      : lock_(std::move(lock)), config_path_(std::move(config_path)), folder_(std::move(folder)) {}

  FileLock lock_;
  std::string config_path_;
  Folder folder_;
};

/// How long a command waits for another to finish its refresh and save: a holder makes at most
/// one request (10 seconds at most) under the lock, so a few of them queued fit.
inline constexpr std::chrono::milliseconds kConfigLockWait{30'000};

/// Takes the config lock, creating the data directory (mode 0700) when it is missing. Waits a
/// bounded time for another command to let go; then fails naming the lock file.
Result<ConfigLock> lock_config(const Environment& env);

/// As above, waiting at most `wait` for another command to let go.
Result<ConfigLock> lock_config(const Environment& env, std::chrono::milliseconds wait);

/// The stored record, read under the lock.
Result<Config> load_config(const ConfigLock& lock);

/// Replaces `config.json` with `config` atomically, under the lock.
Result<void> save_config(const ConfigLock& lock, const Config& config);

/// A save of `config.json` made ready before a request whose answer replaces a credential (a
/// provider refresh, a route-session issue): the temporary file is already written beside
/// `config.json`, so a folder that cannot be written or a full disk fails the command before
/// anything is sent, and once the answer is in, its save cannot fail for want of room.
class PreparedSave {
 private:
  friend Result<PreparedSave> prepare_save(const Environment& env, const Config& current);
  friend Result<void> save_config(const ConfigLock& lock, const Config& config,
                                  PreparedSave& prepared);
  explicit PreparedSave(PreparedReplacement replacement) : replacement_(std::move(replacement)) {}

  PreparedReplacement replacement_;
};

/// Makes ready a save of a record the size of `current` or somewhat larger. A failure names the
/// data directory.
Result<PreparedSave> prepare_save(const Environment& env, const Config& current);

/// Replaces `config.json` with `config` through `prepared`, under the lock. Should the rename
/// fail, the record is written into `config.json` itself rather than lost.
Result<void> save_config(const ConfigLock& lock, const Config& config, PreparedSave& prepared);

/// Takes the lock and replaces `config.json` with the whole of `config`.
Result<void> save_config(const Environment& env, const Config& config);

}  // namespace velmora
