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

/// Why `path` cannot be trusted with this user's secrets, as a clause that follows the path
/// ("is owned by another user (uid 65534)", "is writable by group or others (mode 0777)"): on
/// POSIX when another user owns it or the group or others may write to it, as OpenSSH's
/// StrictModes judges a home folder; on Windows when a file's owner is neither this user nor
/// the owner this user's new files get (folders are not judged there). Nothing when it is
/// this user's own, when it does not exist, or when it is neither a file nor a folder.
std::optional<std::string> untrusted_because(const std::string& path);

/// The clause of `untrusted_because` for a file or folder whose owner is `owner` and whose
/// permission bits and type are `mode` (POSIX: `st_uid` and `st_mode`).
std::optional<std::string> untrusted_because_of(unsigned long owner, unsigned mode);

}  // namespace velmora
