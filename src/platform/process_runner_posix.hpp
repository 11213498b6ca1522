#pragma once

#include "platform/process.hpp"

namespace velmora {

class Console;

/// Starts agents on POSIX systems: `replace` flushes standard output and execs; `run` spawns,
/// ignores SIGINT and SIGQUIT while the child runs (the child gets default handling), and waits.
/// A child killed by a signal gives 128 + the signal number.
class PosixProcessRunner final : public ProcessRunner {
 public:
  explicit PosixProcessRunner(Console& console) : console_(console) {}
  Result<ExitStatus> replace(const LaunchRequest& request, const Environment& env) override;
  Result<ExitStatus> run(const LaunchRequest& request, const Environment& env) override;

 private:
  Console& console_;
};

/// The environment a child gets: `env` without the names to remove, with the pairs to set
/// (a set pair replaces an inherited value), as "NAME=value" strings.
std::vector<std::string> child_environment(const LaunchRequest& request, const Environment& env);

}  // namespace velmora
