#pragma once

#include <string_view>

namespace velmora {

class Environment;

/// Opens a URL in the user's browser. Failures are silent: callers print the URL first.
class Browser {
 public:
  virtual ~Browser() = default;
  virtual void open(std::string_view url) = 0;
};

/// `$BROWSER` when set (a ':'-separated list of commands, "%s" standing for the URL), else
/// `xdg-open` (`open` on macOS); started detached with its output discarded.
class RealBrowser final : public Browser {
 public:
  explicit RealBrowser(const Environment& env) : env_(env) {}
  void open(std::string_view url) override;

 private:
  const Environment& env_;
};

}  // namespace velmora
