#include <filesystem>

#include "platform/base/random.hpp"
#include "platform/base/windows_api.hpp"
#include "platform/files/files.hpp"
#include "platform/files/owner_only_windows.hpp"
#include "platform/files/program_files.hpp"
#include "platform/files/temporary_files.hpp"

namespace velmora {

Result<TemporaryDirectory> TemporaryDirectory::create(const Environment& env) {
  // Whatever the temporary folder grants (`TMP` may name a shared one), the new folder and what
  // is written in it are the owner's alone.
  const std::string parent = temporary_directory(env);
  auto security = windows::OwnerOnlySecurity::create();
  if (!security) return fail(security.error());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = join_path(parent, ".tmp" + random_alphanumeric(6));
    if (::CreateDirectoryW(windows::wide(path).c_str(), (*security)->attributes())) {
      return TemporaryDirectory(std::move(path));
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      return fail(CommandError::io(windows::last_error()));
  }
  return fail(CommandError::io(static_cast<int>(ERROR_ALREADY_EXISTS)));
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(windows::wide(path_)), ignored);
}

}  // namespace velmora
