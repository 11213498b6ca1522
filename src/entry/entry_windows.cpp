#include <string_view>

#include "entry/entry.hpp"
#include "platform/base/process_state/dll_search.hpp"
#include "platform/base/unicode/wide_text.hpp"

// The wide entry point: arguments arrive as the UTF-16 the system holds, split by the C
// runtime's rules for console programs, and become byte strings without loss (an argument that
// is not valid Unicode stays recognisably so).
int wmain(int argc, wchar_t** argv) {
  // Before any DLL is mapped: the system folder is the only place a DLL loaded by name may come
  // from, so a winhttp.dll beside vl.exe (a Downloads folder) or in the current folder is never
  // loaded by the delay-loaded imports.
  velmora::limit_dll_search_to_system();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view wide(argv[i]);
    args.push_back(velmora::wtf8_from_utf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size())));
  }
  return velmora::run_program(std::move(args));
}
