#pragma once

#include <string>

#include "config/config.hpp"
#include "platform/base/command_error.hpp"

namespace velmora {

class Environment;

/// The full path of `config.json`: `$VELMORA_DATA_DIR` (even empty), else the user's local data
/// folder, else the home folder; always joined with "velmora".
Result<std::string> config_path(const Environment& env);

/// The stored record; the default (all empty) record when the file or its directory is missing.
Result<Config> load_config(const Environment& env);

/// Replaces `config.json` with `config` atomically, creating the data directory (mode 0700).
Result<void> save_config(const Environment& env, const Config& config);

}  // namespace velmora
