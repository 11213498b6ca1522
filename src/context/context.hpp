#pragma once

// The command `Context`: the console, environment, clock, browser, processes and settings a command
// uses.

#include <memory>

#include "context/settings.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/environment.hpp"
#include "platform/browser/browser.hpp"
#include "platform/console/console.hpp"
#include "platform/net/http/http_connections.hpp"
#include "platform/process/process.hpp"

namespace velmora {

/// Everything a command touches outside its own memory. `main` builds the real ones; tests build
/// doubles, so every command runs in-process exactly as it does in the binary.
struct Context {
  Console& console;
  Environment& env;
  Clock& clock;
  Browser& browser;
  ProcessRunner& processes;
  const Settings& settings;
  /// The command's connections: every HTTP client the command builds shares them, so its
  /// requests to one origin go over one connection. Nothing is opened until a request needs it.
  std::shared_ptr<HttpConnections> http_connections = std::make_shared<HttpConnections>();
};

}  // namespace velmora
