#include "cli/launch/token_helper.hpp"

#include "platform/files/places/own_program_path.hpp"

namespace velmora {

Result<std::string> token_helper_path() {
  auto path = own_program_path();
  if (!path) {
    return fail("cannot tell where this program is, which the agent needs to renew its token");
  }
  return std::move(*path);
}

}  // namespace velmora
