#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "platform/browser.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/process_runner_posix.hpp"
#include "platform/settings.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  velmora::RealConsole console;
  velmora::RealEnvironment env;
  velmora::RealClock clock;
  velmora::RealBrowser browser(env);
  velmora::PosixProcessRunner processes(console);
  const velmora::Settings settings = velmora::default_settings();
  velmora::Context ctx{console, env, clock, browser, processes, settings};
  return static_cast<int>(velmora::run_command_line(ctx, args));
}
