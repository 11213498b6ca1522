#include "platform/base/windows_api.hpp"

// Needs <windows.h> first.
#include <shellapi.h>

#include "platform/base/environment.hpp"
#include "platform/browser/browser.hpp"

namespace velmora {

// `$BROWSER` is a Unix convention; a desktop is there unless the session came in over SSH.
bool RealBrowser::can_open() const {
  BrowserSystem system;
  system.reads_browser_variable = false;
  return browser_can_open(env_, system);
}

void RealBrowser::launch(std::string_view url) {
  // The shell opens the URL with the user's default browser; failures are silent by design.
  const std::wstring target = windows::wide(url);
  ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace velmora
