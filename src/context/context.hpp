#pragma once

#include "context/settings.hpp"
#include "platform/base/clock.hpp"
#include "platform/console/console.hpp"
#include "platform/process/browser.hpp"
#include "platform/process/environment.hpp"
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
};

}  // namespace velmora
