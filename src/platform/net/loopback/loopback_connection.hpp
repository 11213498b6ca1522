#pragma once

// One connection of the loopback server, as each system's backend hands it over.

#include <string>
#include <string_view>

#include "platform/net/loopback/loopback_server.hpp"

namespace velmora {

/// One accepted connection whose request head has been read, as each system's loopback server
/// makes it. Destroying it closes the connection.
struct LoopbackRequest::Connection {
  std::string method;
  std::string target;
  bool answered = false;

  virtual ~Connection() = default;
  /// Sends all of `bytes` and ends the sending side; a failure is ignored (the peer may have
  /// gone).
  virtual void send_all(std::string_view bytes) = 0;
};

}  // namespace velmora
