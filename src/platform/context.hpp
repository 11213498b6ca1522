#pragma once

#include "platform/browser.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"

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
