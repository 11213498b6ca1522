/*
 * Lists the files to try for a program along a search path, in path order and without touching the
 * disk.
 */
#include "platform/search_path.hpp"

namespace velmora {

std::vector<std::string> posix_search_candidates(std::string_view path_variable,
                                                 std::string_view name) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t colon = path_variable.find(':');
    const std::string_view entry = path_variable.substr(0, colon);
    if (entry.empty()) {
      out.emplace_back(name);
    } else {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      out.push_back(std::move(candidate));
    }
    // Tested only after the entry is stored, so the text behind the last ':' counts too: "/bin:"
    // gives two candidates, the second being the bare name.
    if (colon == std::string_view::npos) return out;
    path_variable.remove_prefix(colon + 1);
  }
}

std::vector<std::string> windows_search_candidates(std::string_view path_variable,
                                                   std::string_view name) {
  std::string file(name);
  if (!file.ends_with(".exe")) file += ".exe";
  std::vector<std::string> out;
  // Completes one entry: `C:\a` gets a separator before the file name, `C:\` does not.
  const auto add = [&](std::string entry) {
    if (!entry.empty() && entry.back() != '\\' && entry.back() != '/') entry += '\\';
    out.push_back(entry + file);
  };
  std::string entry;
  bool quoted = false;
  for (const char c : path_variable) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      add(std::move(entry));
      // The move leaves `entry` with unspecified content, and the next directory must start from
      // nothing.
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  // The last entry has no ';' to trigger this.
  add(std::move(entry));
  return out;
}

}  // namespace velmora
