#pragma once

// The browser seam: opening a URL in the user's browser.

#include <string>
#include <string_view>

namespace velmora {

class Environment;

/// Opens a URL in the user's browser. Failures are silent: callers print the URL first.
class Browser {
 public:
  virtual ~Browser() = default;
  /// Opens `url` when it parses as an http or https URL. Any other (a `file:` or `javascript:`
  /// URL, a handler of the operating system such as `smb:` or `ms-...:`) is left alone, as when
  /// no browser can be started: URLs handed out by servers go to a web browser and nowhere else.
  void open(std::string_view url);
  /// False where no browser the user sees can be started from here (a remote session without a
  /// display, say): the user has to open the URL on another machine.
  virtual bool can_open() const { return true; }

 protected:
  /// Starts the browser on `url`, already checked.
  virtual void launch(std::string_view url) = 0;
};

/// `href` (a URL in its normalized form) as a browser launcher is handed it: every character a
/// URL may not hold as it is percent-encoded (space, the double quote, angle brackets, the
/// backslash, caret, backtick, braces and bar, a '%' that starts no escape, square brackets
/// after the host, bytes beyond ASCII), and in the query and fragment also the dollar sign,
/// parentheses and exclamation mark, which a shell on the Windows side would read. The URL
/// means the same to the server.
std::string url_for_launcher(std::string_view href);

/// The file whose presence marks a Linux system inside WSL that can start Windows programs.
/// Newer WSL registers the same entry under this name followed by `kWslInteropLateSuffix`.
inline constexpr const char* kWslInteropFile = "/proc/sys/fs/binfmt_misc/WSLInterop";
inline constexpr const char* kWslInteropLateSuffix = "-late";

/// What deciding whether a browser can open reads of the system besides its environment.
struct BrowserSystem {
  bool reads_browser_variable = true;  ///< `$BROWSER` names the browser (not on Windows)
  bool desktop_needs_display = false;  ///< browsers need an X or Wayland display (Linux)
  bool wsl_interop_file = false;       ///< `kWslInteropFile` exists, or its `-late` form
};

/// True inside WSL: `WSL_DISTRO_NAME` or `WSL_INTEROP` set, or the interop file present.
bool is_wsl(const Environment& env, bool wsl_interop_file);

/// Whether a browser can open for the user: always when `$BROWSER` names one (where it is
/// read); never in an SSH session (`SSH_CONNECTION` or `SSH_TTY` set) without a display
/// (`DISPLAY` or `WAYLAND_DISPLAY`), nor on a Linux system without a display outside WSL.
/// Variables set to the empty string count as unset.
bool browser_can_open(const Environment& env, const BrowserSystem& system);

/// `$BROWSER` when set (a ':'-separated list of commands, "%s" standing for the URL), else
/// `xdg-open` (inside WSL `wslview`, else `explorer.exe`, else `xdg-open`, found on the
/// environment's search path; `open` on macOS; the shell's URL opener on Windows); started
/// detached with its output discarded.
class RealBrowser final : public Browser {
 public:
  /// `wsl_interop_file` is the file that marks WSL (it or its `-late` form); tests name one of
  /// their own.
  explicit RealBrowser(const Environment& env, std::string wsl_interop_file = kWslInteropFile)
      : env_(env), wsl_interop_file_(std::move(wsl_interop_file)) {}
  bool can_open() const override;

 private:
  void launch(std::string_view url) override;

  const Environment& env_;
  std::string wsl_interop_file_;
};

}  // namespace velmora
