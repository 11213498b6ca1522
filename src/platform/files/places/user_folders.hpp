#pragma once

// The user's folders: home and local application data.

#include <optional>
#include <string>

namespace velmora {

class Environment;

/// The user's folder for local (non-roaming) application data, or the home folder when the
/// system has none: on Windows the local application data folder, then the profile folder; on
/// Linux `$XDG_DATA_HOME` when absolute, else `~/.local/share`; on macOS
/// `~/Library/Application Support`. Nothing when neither can be found.
std::optional<std::string> user_data_folder(const Environment& env);

}  // namespace velmora
