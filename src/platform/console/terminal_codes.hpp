#pragma once

// The codes that give a terminal back as it was: whoever draws on it and whoever rescues it
// from a signal write the same ones.

#include <string_view>

namespace velmora {

/// Hides the cursor while something is drawn in place.
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
/// Shows the cursor again.
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
/// Erases the line the cursor is on and puts the cursor at its start.
inline constexpr std::string_view kEraseLine = "\x1b[1G\x1b[2K";
/// Ends every style (bold, dim, colours).
inline constexpr std::string_view kResetStyle = "\x1b[0m";

}  // namespace velmora
