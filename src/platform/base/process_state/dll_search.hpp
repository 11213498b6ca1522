#pragma once

// Where Windows may load a DLL from (Windows only).

namespace velmora {

/// Makes the system folder the only place from which a DLL named without a path is loaded:
/// neither the program's own folder (a Downloads folder, say) nor the current one is searched.
/// Called first thing in the program, before any delay-loaded DLL is mapped.
void limit_dll_search_to_system();

}  // namespace velmora
