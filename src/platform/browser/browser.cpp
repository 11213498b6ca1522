#include "platform/browser/browser.hpp"

#include "platform/base/environment.hpp"
#include "platform/net/url/url.hpp"

namespace velmora {
namespace {

bool is_set(const Environment& env, std::string_view name) {
  const auto value = env.get(name);
  return value && !value->empty();
}

}  // namespace

void Browser::open(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return;
  launch(parsed->href());
}

bool is_wsl(const Environment& env, bool wsl_interop_file) {
  return is_set(env, "WSL_DISTRO_NAME") || is_set(env, "WSL_INTEROP") || wsl_interop_file;
}

bool browser_can_open(const Environment& env, const BrowserSystem& system) {
  if (system.reads_browser_variable && is_set(env, "BROWSER")) return true;
  const bool display = is_set(env, "DISPLAY") || is_set(env, "WAYLAND_DISPLAY");
  if (display) return true;
  if (is_set(env, "SSH_CONNECTION") || is_set(env, "SSH_TTY")) return false;
  return !system.desktop_needs_display || is_wsl(env, system.wsl_interop_file);
}

}  // namespace velmora
