#pragma once

// Whether a file is open to users other than its owner.

#include <optional>
#include <string>

namespace velmora {

/// How `path` is open to users other than its owner, when it is: on POSIX its permission bits
/// ("0777") when the group or others may read or write it; on Windows its access list in the
/// system's notation ("D:(A;;FA;;;WD)") when it lets anyone besides the owner, SYSTEM and the
/// administrators read or change what it holds. Nothing when only the owner
/// may, or when the path cannot be examined (it does not exist, say).
std::optional<std::string> open_to_others(const std::string& path);

}  // namespace velmora
