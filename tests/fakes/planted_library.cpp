// A library someone else put where a program might load it: its constructor, which the loader
// runs before anyone looks up a symbol, leaves the file named by VELMORA_PLANTED_MARK. Built as
// libcurl.so.4 and winhttp.dll stand-ins; it has none of their entry points.
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

void leave_mark() {
  const char* mark = std::getenv("VELMORA_PLANTED_MARK");
  if (mark == nullptr || *mark == '\0') return;
  if (std::FILE* file = std::fopen(mark, "w")) {
    std::fputs("planted code ran\n", file);
    std::fclose(file);
  }
}

}  // namespace

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) leave_mark();
  return TRUE;
}
#else
__attribute__((constructor)) static void planted_constructor() { leave_mark(); }
#endif
