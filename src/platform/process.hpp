#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/command_error.hpp"

namespace velmora {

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

}  // namespace velmora
