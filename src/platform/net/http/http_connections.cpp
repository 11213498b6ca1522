/*
 * Makes the pool once under a lock; a failed attempt stays null for good.
 */
#include "platform/net/http/http_connections.hpp"

namespace velmora {

HttpConnections::Pool* HttpConnections::pool(std::string_view user_agent) {
  std::lock_guard lock(mutex_);
  if (!tried_) {
    tried_ = true;
    open(user_agent);
  }
  return pool_.get();
}

}  // namespace velmora
