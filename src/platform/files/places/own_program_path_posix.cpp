#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>

#include "platform/files/files.hpp"
#include "platform/files/places/own_program_path.hpp"

namespace velmora {
namespace {

// The running program's executable, even when its path has been renamed or removed since.
constexpr const char* kOwnExecutable = "/proc/self/exe";

/// Reads up to `buffer.size()` bytes; fewer only at end of file. -1 on an error.
ssize_t read_full(int fd, std::array<char, 65536>& buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(filled);
}

bool same_bytes(int a, int b) {
  auto left = std::make_unique<std::array<char, 65536>>();
  auto right = std::make_unique<std::array<char, 65536>>();
  for (;;) {
    const ssize_t n = read_full(a, *left);
    const ssize_t m = read_full(b, *right);
    if (n < 0 || m < 0 || n != m) return false;
    if (n == 0) return true;
    if (!std::equal(left->begin(), left->begin() + n, right->begin())) return false;
  }
}

}  // namespace

std::optional<std::string> own_program_path() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink(kOwnExecutable, buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

bool is_own_program_file(const std::string& path) {
  struct stat candidate {};
  struct stat own {};
  if (::stat(path.c_str(), &candidate) != 0 || ::stat(kOwnExecutable, &own) != 0) return false;
  if (candidate.st_dev == own.st_dev && candidate.st_ino == own.st_ino) return true;
  if (candidate.st_size != own.st_size) return false;
  UniqueFd candidate_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd own_fd(::open(kOwnExecutable, O_RDONLY | O_CLOEXEC));
  if (!candidate_fd || !own_fd) return false;
  return same_bytes(candidate_fd.get(), own_fd.get());
}

}  // namespace velmora
