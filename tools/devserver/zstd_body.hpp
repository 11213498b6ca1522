#pragma once

// Decoding the zstd-compressed request bodies of the model routes.

#include <optional>
#include <string>

namespace velmora::devserver {

/// `compressed` decoded from its zstd frames; nothing when it is not whole zstd, decodes to
/// more than 64 MiB, or (on Windows, whose build has no zstd) always.
std::optional<std::string> zstd_decoded(const std::string& compressed);

}  // namespace velmora::devserver
