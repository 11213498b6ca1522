#pragma once

#include <string_view>

namespace velmora {

/// True for ".tmp" followed by exactly six ASCII letters or digits: the names of the temporary
/// files an atomic save creates beside its target (`replace_file_atomically`).
bool is_temporary_name(std::string_view name);

}  // namespace velmora
