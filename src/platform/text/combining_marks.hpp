#pragma once

// Which code points are combining marks.

namespace velmora {

/// True when `c` is a mark (General_Category Mn, Mc or Me): a character drawn on or beside the
/// one before it rather than on a cell of its own.
bool is_combining_mark(char32_t c);

}  // namespace velmora
