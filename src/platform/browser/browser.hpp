#pragma once

// The browser seam: opening a URL in the user's browser.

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

 protected:
  /// Starts the browser on `url`, already checked.
  virtual void launch(std::string_view url) = 0;
};

/// `$BROWSER` when set (a ':'-separated list of commands, "%s" standing for the URL), else
/// `xdg-open` (`open` on macOS); started detached with its output discarded.
class RealBrowser final : public Browser {
 public:
  explicit RealBrowser(const Environment& env) : env_(env) {}

 private:
  void launch(std::string_view url) override;

  const Environment& env_;
};

}  // namespace velmora
