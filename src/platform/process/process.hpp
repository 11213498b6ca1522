#pragma once

// Starting agents: the `LaunchRequest` and the `ProcessRunner` seam.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/command_error.hpp"

namespace velmora {

class Console;
class Environment;

/// What to start: the program, its arguments (after argv[0]), and how its environment differs
/// from this process's.
struct LaunchRequest {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> remove_env;
  std::vector<std::pair<std::string, std::string>> set_env;
};

/// Starts agents. `replace` hands the process over to the agent where the platform can (exec on
/// POSIX: nothing of this program runs after it, so it returns only on failure); `run` starts the
/// agent as a child and waits, for launches that must clean up afterwards.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual Result<ExitStatus> replace(const LaunchRequest& request, const Environment& env) = 0;
  virtual Result<ExitStatus> run(const LaunchRequest& request, const Environment& env) = 0;
};

/// The environment a child gets: `env` without the names to remove, with the pairs to set
/// (a set pair replaces an inherited value), as "NAME=value" strings. Names compare as the
/// system compares environment names (`environment_names_equal`).
std::vector<std::string> child_environment(const LaunchRequest& request, const Environment& env);

/// The process runner of this system, writing through `console` (flushed before a start).
std::unique_ptr<ProcessRunner> native_process_runner(Console& console);

}  // namespace velmora
