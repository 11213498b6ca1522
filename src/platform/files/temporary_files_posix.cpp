#include <stdlib.h>

#include <cerrno>
#include <filesystem>

#include "platform/base/environment.hpp"
#include "platform/files/temporary_files.hpp"

namespace velmora {

Result<TemporaryDirectory> TemporaryDirectory::create(const Environment& env) {
  std::string parent = env.get("TMPDIR").value_or("");
  if (parent.empty()) parent = "/tmp";
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  std::string pattern = parent + "/.tmpXXXXXX";
  // mkdtemp creates the directory with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(CommandError::io(errno));
  return TemporaryDirectory(std::move(pattern));
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmora
