// The Windows build has no zstd; its in-process tests send no compressed bodies.
#include "devserver/zstd_body.hpp"

namespace velmora::devserver {

std::optional<std::string> zstd_decoded(const std::string&) { return std::nullopt; }

}  // namespace velmora::devserver
