#pragma once

// Quoting arguments into a Windows command line.

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// `argument` quoted for a Windows command line so that the C runtime of the program started
/// splits it back into exactly this one argument: left as it is when it holds no blank, tab,
/// newline or double quote (and is not empty), otherwise put in double quotes with the
/// backslashes before each quote and at the end doubled and every quote escaped.
std::string quote_windows_argument(std::string_view argument);

/// The whole command line for `program` and `arguments`, each quoted, separated by blanks.
std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments);

}  // namespace velmora
