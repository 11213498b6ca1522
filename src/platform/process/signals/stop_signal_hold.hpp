#pragma once

// Holding stop signals while a credential the server rotates is on its way to disk.

#include <memory>

namespace velmora {

/// While alive, the requests that end the program from outside wait: on POSIX SIGINT, SIGTERM,
/// SIGHUP and SIGQUIT are caught and remembered; on Windows the console's Ctrl-C, Ctrl-Break,
/// close, logoff and shutdown events are. When the hold goes away the handling in place before
/// comes back and the first request that arrived is acted on as it would have been at once: on
/// POSIX the signal is raised again (so a default handling ends the program with 128 + the
/// signal, an ignored one stays ignored); on Windows the program ends as the console's default
/// handling ends it. A hold made while another is alive does nothing of its own; the outer one
/// acts. For a request whose answer replaces a credential: from sending it until the answer is
/// saved, nothing from outside may end the program.
class StopSignalHold {
 public:
  StopSignalHold();
  ~StopSignalHold();
  StopSignalHold(const StopSignalHold&) = delete;
  StopSignalHold& operator=(const StopSignalHold&) = delete;

 private:
  struct Saved;  ///< the handling in place before; none for an inner hold
  std::unique_ptr<Saved> saved_;
};

}  // namespace velmora
