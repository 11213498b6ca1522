#pragma once

#include <string>

namespace velmora::testing {

/// A fresh directory under the system's temporary folder, removed with everything in it when
/// the owner goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// `path()` joined with `name`.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

/// `path` with every '/' turned into '\\', as Windows writes it.
inline std::string backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

/// Writes `content` to `path`, replacing it; `mode` is applied afterwards.
void write_file(const std::string& path, std::string_view content, unsigned mode = 0644);
/// The file's whole content ("" when it cannot be read).
std::string read_file(const std::string& path);
/// True when `path` exists (a file, a directory or anything else).
bool exists(const std::string& path);
/// The permission bits of `path`.
unsigned file_mode(const std::string& path);

}  // namespace velmora::testing
