#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

/// What a finished child process left behind.
struct ProcessResult {
  int status = -1;  ///< exit status, or 128 + signal when killed
  std::string out;  ///< everything written to standard output
  std::string err;  ///< everything written to standard error
  std::chrono::milliseconds elapsed{0};
  long max_rss_kib = 0;  ///< the child's peak resident memory
};

/// How to run a child: arguments as bytes, the whole environment, standard input, and the
/// working directory.
struct ProcessOptions {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string stdin_text;
  std::string cwd;
  std::chrono::milliseconds timeout{30'000};
  /// Called with the child's process id as soon as it runs (to send it a signal, say).
  std::function<void(int pid)> on_start;
};

/// Runs `program` with `options` and waits for it (killing it at the time-out).
ProcessResult run_process(const std::string& program, const ProcessOptions& options);

/// The built `vl` binary.
std::string vl_path();

/// Runs the built `vl` with `args` and the given environment (nothing else is inherited except
/// PATH when `env` does not name it).
ProcessResult run_vl(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                     std::string stdin_text = {});

}  // namespace velmora::testing
