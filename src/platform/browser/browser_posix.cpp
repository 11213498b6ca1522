#include "platform/browser/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/files/places/program_files.hpp"
#include "platform/process/search_path.hpp"

extern char** environ;

namespace velmora {
namespace {

/// Starts `argv` (its program an absolute path) in a session of its own with standard streams
/// on /dev/null; true when it started. The child is not waited for.
bool spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || !argv[0].starts_with('/')) return false;
  std::vector<char*> pointers;
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (const int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int status =
      posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return status == 0;
}

/// One `$BROWSER` entry as an argument list: words split at blanks, "%s" replaced by the URL,
/// the URL appended when no word holds "%s".
std::vector<std::string> browser_command(std::string_view entry, std::string_view url) {
  std::vector<std::string> argv;
  bool placed = false;
  std::size_t i = 0;
  while (i < entry.size()) {
    while (i < entry.size() && (entry[i] == ' ' || entry[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < entry.size() && entry[end] != ' ' && entry[end] != '\t') ++end;
    if (end == i) break;
    std::string word(entry.substr(i, end - i));
    if (const auto at = word.find("%s"); at != std::string::npos) {
      word.replace(at, 2, url);
      placed = true;
    }
    argv.push_back(std::move(word));
    i = end;
  }
  if (!argv.empty() && !placed) argv.emplace_back(url);
  return argv;
}

#ifndef __APPLE__
/// Whether WSL's interop entry `file` is registered, under its own name or its later one.
bool wsl_interop_present(const std::string& file) {
  return ::access(file.c_str(), F_OK) == 0 ||
         ::access((file + kWslInteropLateSuffix).c_str(), F_OK) == 0;
}
#endif

/// The first program file named `name` on the environment's search path. Only absolute
/// entries count: an empty or relative one names the current folder, where anyone's download
/// may sit.
std::optional<std::string> find_on_path(const Environment& env, std::string_view name) {
  for (auto& candidate : search_candidates(env.get("PATH").value_or(""), name)) {
    if (candidate.starts_with('/') && is_executable_file(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

/// Starts a `$BROWSER` entry: a bare program name is found on the search path as above, a
/// path is taken as it is when it is absolute.
bool spawn_browser_entry(const Environment& env, std::vector<std::string> argv) {
  if (argv.empty()) return false;
  if (argv[0].find('/') == std::string::npos) {
    auto program = find_on_path(env, argv[0]);
    if (!program) return false;
    argv[0] = std::move(*program);
  }
  return spawn_detached(argv);
}

}  // namespace

bool RealBrowser::can_open() const {
  BrowserSystem system;
#ifndef __APPLE__
  system.desktop_needs_display = true;
  system.wsl_interop_file = wsl_interop_present(wsl_interop_file_);
#endif
  return browser_can_open(env_, system);
}

void RealBrowser::launch(std::string_view url) {
  if (const auto browsers = env_.get("BROWSER"); browsers && !browsers->empty()) {
    std::string_view rest = *browsers;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (spawn_browser_entry(env_, browser_command(entry, url))) return;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return;
  }
#ifdef __APPLE__
  spawn_detached({"/usr/bin/open", std::string(url)});
#else
  // Inside WSL the browser is a Windows program: `wslview` hands it the URL, and so does
  // Explorer; never `cmd.exe /c start`, which reads `&` in the URL as its own.
  if (is_wsl(env_, wsl_interop_present(wsl_interop_file_))) {
    for (const std::string_view name : {"wslview", "explorer.exe"}) {
      const auto program = find_on_path(env_, name);
      if (program && spawn_detached({*program, std::string(url)})) return;
    }
  }
  if (const auto program = find_on_path(env_, "xdg-open")) {
    spawn_detached({*program, std::string(url)});
  }
#endif
}

}  // namespace velmora
