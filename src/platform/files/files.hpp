#pragma once

// Reading and writing files, and their paths.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/command_error.hpp"

namespace velmora {

/// The whole file at `path`; nothing when it (or a directory on the way) does not exist.
/// Only a regular file (or a link to one) is read, and only up to `max_bytes`: a device, a
/// FIFO or a socket in its place, or a longer file, is an Io error naming the path, so a
/// damaged data directory can neither hang the program nor exhaust its memory. Other failures
/// are Io errors.
Result<std::optional<std::string>> read_file_if_exists(const std::string& path,
                                                       std::size_t max_bytes);

/// Creates `path` and its missing parents; new directories get `mode`.
Result<void> create_directories(const std::string& path, unsigned mode);

/// `base` joined with `name` by the system's separator ('/', or '\\' on Windows); `name` alone
/// when `base` is empty.
std::string join_path(const std::string& base, std::string_view name);

/// The directory part of `path` ("" when it has none).
std::string parent_directory(std::string_view path);

/// A file descriptor closed by its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Closes now; returns errno of a failed close, else 0.
  int close();

 private:
  int fd_ = -1;
};

/// Writes all of `content` to `fd`; a failure is an Io error naming `path`.
Result<void> write_all_to(int fd, std::string_view content, const std::string& path);

/// The whole of the file open as `fd`, as `read_file_if_exists` reads one: only a regular file,
/// only up to `max_bytes`, anything else an Io error naming `path`.
Result<std::string> read_open_file(const UniqueFd& fd, const std::string& path,
                                   std::size_t max_bytes);

}  // namespace velmora
