#pragma once

// The environment of a child started by CreateProcessW, in the form that call takes.

#include <string>
#include <vector>

namespace velmora::windows {

/// The environment block of CreateProcessW for "NAME=value" `entries`: sorted by name without
/// regard to case, each ended by a NUL, and one more NUL at the end.
std::wstring environment_block(const std::vector<std::string>& entries);

}  // namespace velmora::windows
