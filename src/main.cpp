/*
 * Wires the real system services and the default settings into a single context, runs the command
 * line with it and returns the outcome as the process exit status.
 */
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "platform/browser.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/entry.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"

int velmora::run_program(std::vector<std::string> args) {
  RealConsole console;
  RealEnvironment env;
  RealClock clock;
  // The browser is built from the environment, so `env` has to be declared earlier.
  RealBrowser browser(env);
  const auto processes = native_process_runner(console);
  const Settings settings = default_settings();
  Context ctx{console, env, clock, browser, *processes, settings};
  return static_cast<int>(run_command_line(ctx, args));
}
