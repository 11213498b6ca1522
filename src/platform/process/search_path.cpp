/*
 * Turns the text of a search path into the ordered file names to try, by string work alone:
 * nothing here asks whether a file exists. The POSIX rules need one pass. The Windows rules first
 * split the text into directories, then join each with the file name.
 */
#include "platform/process/search_path.hpp"

namespace velmora {

std::vector<std::string> posix_search_candidates(std::string_view path_variable,
                                                 std::string_view name) {
  std::vector<std::string> out;
  // Even an empty path counts as one entry, so the result is never empty. For `ls`, "/bin::/opt/"
  // gives "/bin/ls", "ls", "/opt/ls".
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
    if (colon == std::string_view::npos) return out;
    path_variable.remove_prefix(colon + 1);
  }
}

std::vector<std::string> windows_search_directories(std::string_view path_variable) {
  std::vector<std::string> out;
  std::string entry;
  bool quoted = false;
  for (const char c : path_variable) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(entry));
      // A moved-from string has unspecified content, so it is cleared before the next entry is
      // collected.
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  // No ';' follows the last entry; after an unclosed quote it holds all the remaining text.
  out.push_back(std::move(entry));
  return out;
}

std::string windows_join(std::string directory, std::string_view file) {
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') directory += '\\';
  return directory + std::string(file);
}

std::vector<std::string> windows_search_candidates(std::string_view path_variable,
                                                   std::string_view name) {
  std::string file(name);
  if (!file.ends_with(".exe")) file += ".exe";
  std::vector<std::string> out;
  for (auto& directory : windows_search_directories(path_variable)) {
    out.push_back(windows_join(std::move(directory), file));
  }
  return out;
}

}  // namespace velmora
