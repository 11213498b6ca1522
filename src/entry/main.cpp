#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "context/settings.hpp"
#include "entry/entry.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/environment.hpp"
#include "platform/browser/browser.hpp"
#include "platform/console/console.hpp"
#include "platform/process/process.hpp"

int velmora::run_program(std::vector<std::string> args) {
  RealConsole console;
  RealEnvironment env;
  RealClock clock;
  RealBrowser browser(env);
  // Built from the console, which must therefore be created before it.
  const auto processes = native_process_runner(console);
  const Settings settings = default_settings();
  Context ctx{console, env, clock, browser, *processes, settings};
  return static_cast<int>(run_command_line(ctx, args));
}
