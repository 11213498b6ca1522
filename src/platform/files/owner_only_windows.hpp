#pragma once

// Shared by the Windows files that create what holds tokens: the data folder, config.json and
// the temporary Codex home.

#include <memory>
#include <vector>

#include "platform/base/command_error.hpp"
#include "platform/base/windows_api.hpp"

namespace velmora::windows {

/// Security attributes that let the current user and SYSTEM in and no one else: a protected
/// DACL, so nothing the parent folder grants (a shared `VELMORA_DATA_DIR` or `TMP`) reaches
/// what is created with them. Files and folders created inside a folder made with them inherit
/// the same two entries.
class OwnerOnlySecurity {
 public:
  /// Builds them for the user this process runs as; fails with the system's error.
  static Result<std::unique_ptr<OwnerOnlySecurity>> create();
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  /// For the `lpSecurityAttributes` argument of CreateFileW and CreateDirectoryW.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  OwnerOnlySecurity() = default;

  std::vector<unsigned char> user_;  ///< the TOKEN_USER of this process
  std::vector<unsigned char> system_sid_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace velmora::windows
