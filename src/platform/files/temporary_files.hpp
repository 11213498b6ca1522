#pragma once

#include <string>

#include "platform/base/command_error.hpp"

namespace velmora {

class Environment;

/// A private directory (mode 0700) named ".tmp" + 6 random characters in the system's temporary
/// directory, removed with everything in it when the owner goes away.
class TemporaryDirectory {
 public:
  /// Creates the directory in the temporary folder `env` names (`$TMPDIR`; on Windows `%TMP%` or
  /// `%TEMP%`), or in the system default.
  static Result<TemporaryDirectory> create(const Environment& env);

  TemporaryDirectory(TemporaryDirectory&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::string& path() const { return path_; }

 private:
  explicit TemporaryDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace velmora
