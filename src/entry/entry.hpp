#pragma once

// The program's entry, shared by `main` and `wmain`: runs one command line.

#include <string>
#include <vector>

namespace velmora {

/// The program itself: runs the command line `args` (the program's own name removed, each
/// argument as the system's bytes) and returns the process exit status. The program defines
/// it; the system's entry point (`main`, or `wmain` on Windows) calls it.
int run_program(std::vector<std::string> args);

}  // namespace velmora
