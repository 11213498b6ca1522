#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/base/environment.hpp"
#include "platform/base/random.hpp"
#include "platform/files/temporary_files.hpp"

namespace velmora {

std::string temporary_directory(const Environment& env) {
  auto tmpdir = env.get("TMPDIR");
  if (tmpdir && !tmpdir->empty()) return *tmpdir;
  return "/tmp";
}

void TemporaryFile::discard() noexcept {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<std::pair<TemporaryFile, UniqueFd>> create_temporary_file(const std::string& directory,
                                                                 std::string_view prefix,
                                                                 std::string_view suffix) {
  const std::string base = directory.empty() ? std::string() : directory + "/";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base + std::string(prefix) + random_alphanumeric(6) + std::string(suffix);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{TemporaryFile(std::move(path)), UniqueFd(fd)};
    if (errno != EEXIST) return fail(CommandError::io(errno));
  }
  return fail(CommandError::io(EEXIST));
}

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
