#pragma once

// Reading the names in a folder that is open as a descriptor, without looking its path up again.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace velmora {

/// Closes a listing opened by `list_folder`.
struct FolderListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

/// A listing of what is in the folder open as `folder`.
using FolderListing = std::unique_ptr<DIR, FolderListingCloser>;

/// Lists the folder open as `folder` through a descriptor of its own, so the caller's descriptor
/// stays open and keeps its place; null when it cannot be listed.
inline FolderListing list_folder(int folder) {
  const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return nullptr;
  FolderListing dir(::fdopendir(listing));
  if (!dir) ::close(listing);
  return dir;
}

}  // namespace velmora
