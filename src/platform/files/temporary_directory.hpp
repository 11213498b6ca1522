#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/command_error.hpp"

namespace velmora {

class Environment;

/// A private directory (mode 0700) named ".tmp" + 6 random characters in the system's temporary
/// directory, removed with everything in it when the owner goes away.
class TemporaryDirectory {
 public:
  /// Creates the directory in the temporary folder `env` names (`$TMPDIR`; on Windows `%TMP%` or
  /// `%TEMP%`), or in the system default. With a `marker`, an empty file of that name is made
  /// in it, by which `remove_stale_marked_directories` knows it again.
  static Result<TemporaryDirectory> create(const Environment& env, std::string_view marker = {});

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

/// Removes, with everything in them, the directories that owners of a `TemporaryDirectory`
/// made with `marker` and could not remove (their program was killed outright): those in the
/// temporary folder `env` names that carry a temporary directory's name, belong to the user
/// this program runs as, hold a file named `marker` and were last changed more than
/// `older_than` ago. A directory without the marker is never touched (other programs use the
/// same names), and links met while removing are removed themselves, never followed. Failures
/// are ignored.
void remove_stale_marked_directories(const Environment& env, std::string_view marker,
                                     std::chrono::seconds older_than);

}  // namespace velmora
