#include "platform/files/file_access.hpp"

namespace velmora {

// The data folder and config.json are created with an owner-only access list; reading an
// existing list back is not done yet, so nothing is reported here.
std::optional<std::string> open_to_others(const std::string& /*path*/) { return std::nullopt; }

}  // namespace velmora
