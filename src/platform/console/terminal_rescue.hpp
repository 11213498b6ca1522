#pragma once

// The terminal modes, cursor and progress line a stop signal gives back before the program dies.

namespace velmora {

// What a stop signal gives back to the terminal before the program dies of it. A signal handler
// (on Windows, the console's control handler) can reach nothing but values kept in advance, so
// the terminal layer records here, while it holds them, the terminal modes it changed, the
// cursor it hid and the progress line it drew. While anything is recorded, a stop signal
// (SIGINT, SIGTERM, SIGHUP and SIGQUIT; on Windows Ctrl-C, Ctrl-Break and the closing of the
// console, the logoff and the shutdown) first restores the modes, shows the cursor and clears
// the line, then ends the program as the signal would have. Where the program itself catches
// the signal (a handler was in place before), that handler runs instead and the terminal is
// given back by its owners as the program winds down; a signal the program ignores stays
// ignored. Each recording belongs to one object, which takes it back when it goes away; one of
// each kind is recorded at a time.

/// Records the modes of the terminal on `fd` as they are now, to be put back by a stop signal.
/// Made just before the modes change (raw mode); records nothing when `fd` is not a terminal.
class RescuedModes {
 public:
  explicit RescuedModes(int fd);
  ~RescuedModes();
  RescuedModes(const RescuedModes&) = delete;
  RescuedModes& operator=(const RescuedModes&) = delete;

 private:
  bool recorded_ = false;
};

/// Records that the text cursor of the terminal on `fd` is hidden: a stop signal shows it.
class RescuedCursor {
 public:
  explicit RescuedCursor(int fd);
  ~RescuedCursor();
  RescuedCursor(const RescuedCursor&) = delete;
  RescuedCursor& operator=(const RescuedCursor&) = delete;

 private:
  bool recorded_ = false;
};

/// Records that a progress line is drawn on the terminal on `fd`: a stop signal erases it, so
/// that what follows the program starts on a clean line.
class RescuedLine {
 public:
  explicit RescuedLine(int fd);
  ~RescuedLine();
  RescuedLine(const RescuedLine&) = delete;
  RescuedLine& operator=(const RescuedLine&) = delete;

 private:
  bool recorded_ = false;
};

}  // namespace velmora
