#pragma once

// The POSIX process runner: exec, or spawn and wait.

#include "platform/process/process.hpp"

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

}  // namespace velmora
