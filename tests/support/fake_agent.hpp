#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace velmora::testing {

/// Stand-in agents: small shell scripts in a directory of their own that record what they were
/// started with (arguments, whole environment, working directory) and exit with a chosen status.
class FakeAgents {
 public:
  FakeAgents();

  /// Writes the agent `name` into `bin()`: it records its start and then runs `extra` (shell
  /// text, may be empty) and exits with `status`.
  void install(std::string_view name, int status = 0, std::string_view extra = {});

  /// The directory holding the scripts; put it first on PATH.
  const std::string& bin() const { return bin_; }
  /// A PATH with `bin()` first and the system directories the scripts need after it.
  std::string path() const { return bin_ + ":/usr/bin:/bin"; }
  /// A scratch directory beside the scripts.
  std::string scratch(std::string_view name) const { return dir_.file(name); }

  /// True when `name` was started since it was installed.
  bool started(std::string_view name) const;
  /// The arguments `name` was started with.
  std::vector<std::string> args(std::string_view name) const;
  /// The environment `name` was started with.
  std::map<std::string, std::string> env(std::string_view name) const;
  /// The working directory `name` was started in.
  std::string cwd(std::string_view name) const;

 private:
  std::string record(std::string_view name, std::string_view what) const;

  TempDir dir_;
  std::string bin_;
};

}  // namespace velmora::testing
