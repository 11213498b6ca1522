#pragma once

// The system's message text for an error number.

#include <string>
#include <string_view>

namespace velmora {

/// A message of the system's message table (Windows' `FormatMessage`) with its insert
/// sequences ("%1", "%2!d!") left out, since the program has nothing to fill them with, and the
/// spaces that surrounded them closed up: "%1 is not a valid application." becomes "Is not a
/// valid application."
std::string without_message_inserts(std::string_view message);

}  // namespace velmora
