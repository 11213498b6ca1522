// A stand-in `codex` that writes, to the file FAKE_RECORD names, the signal it was asked to get
// when its parent dies ("0" when none, "unknown" where the system cannot tell), then fails.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

int main() {
  const char* record = std::getenv("FAKE_RECORD");
  if (record == nullptr) return 2;
  std::FILE* file = std::fopen(record, "w");
  if (file == nullptr) return 2;
#if defined(__linux__)
  int signal = 0;
  if (::prctl(PR_GET_PDEATHSIG, &signal) == 0) {
    std::fprintf(file, "%d\n", signal);
  } else {
    std::fprintf(file, "unknown\n");
  }
#else
  std::fprintf(file, "unknown\n");
#endif
  std::fclose(file);
  return 1;
}
