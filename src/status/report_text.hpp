#pragma once

// Cells of the usage table: text cut or padded to a width.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

/// Appends `text` cut or padded to exactly `width` characters (Unicode scalar values): a text
/// that is too long keeps its first width - 1 characters and ends in "…" (at widths 0 and 1 it
/// becomes "…" repeated width times); a shorter one is padded with spaces.
void append_fit(std::string& out, std::string_view text, std::size_t width);

/// Appends `text` wrapped in `style` and the reset sequence when colour is on and neither is
/// empty; otherwise `text` alone.
void append_paint(std::string& out, std::string_view text, std::string_view style, bool colour);

/// Appends a positive number of seconds as "1d2h", "3h4m" or "5m" (minutes rounded half up
/// below an hour, cut above it).
void append_duration(std::string& out, std::uint64_t seconds);

/// Appends a percentage with no decimals, halves rounded to the even neighbour.
void append_percent(std::string& out, double percent);

}  // namespace velmora
