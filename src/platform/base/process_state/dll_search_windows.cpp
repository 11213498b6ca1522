#include "platform/base/process_state/dll_search.hpp"

#include "platform/base/windows_api.hpp"

namespace velmora {

void limit_dll_search_to_system() { ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace velmora
