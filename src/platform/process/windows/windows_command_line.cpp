/*
 * Quotes each argument separately, counting runs of backslashes because their meaning depends on
 * whether a quote follows.
 */
#include "platform/process/windows/windows_command_line.hpp"

namespace velmora {

std::string quote_windows_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // One backslash before a quote becomes three: two stand for the backslash, the third escapes
      // the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote comes next, so a single trailing backslash left undoubled would escape it.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments) {
  std::string out = quote_windows_argument(program);
  for (const auto& argument : arguments) {
    out.push_back(' ');
    out += quote_windows_argument(argument);
  }
  return out;
}

}  // namespace velmora
