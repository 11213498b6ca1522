/*
 * Checks what the browser opener hands to the launcher, and when a browser can be opened at all.
 * The first two tests pass URLs through `Browser::open` and compare the list a RecordingBrowser
 * keeps in `opened`: one covers which schemes get through, the other how characters are escaped.
 * The last test needs no browser object. It gives `browser_can_open` a map of variables and a
 * BrowserSystem, so one run covers several platforms whatever the host is.
 */
#include <gtest/gtest.h>

#include "support/map_environment.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

TEST(Browser, OpensOnlyWebUrls) {
  const struct {
    std::string url;
    std::string launched;  // "" when the browser is not started
  } cases[] = {
      {"https://example.com/confirm?code=1", "https://example.com/confirm?code=1"},
      {"HTTP://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"smb://server/share", ""},
      {"ms-settings:privacy", ""},
      {"  file:///c:/windows/system32/calc.exe", ""},
      {"/relative/path", ""},
      {"", ""},
  };
  // A new recorder for each row keeps `opened` free of what earlier rows launched.
  for (const auto& c : cases) {
    testing::RecordingBrowser browser;
    Browser& opener = browser;
    opener.open(c.url);
    EXPECT_EQ(browser.opened,
              c.launched.empty() ? std::vector<std::string>{} : std::vector{c.launched})
        << c.url;
  }
}

// The query and fragment are escaped more strictly than the path: `$(` stays in a path but becomes
// `%24%28` after `?` or `#`. A `%` stays when two hex digits follow, as in `%2F`, and otherwise
// becomes `%25`, so `%zz%4` turns into `%25zz%254`. Brackets stay around an IPv6 host and are
// escaped elsewhere, and a backslash in the path becomes `/`.
TEST(Browser, TheLauncherIsHandedTheUrlWithNothingAShellWouldRead) {
  const struct {
    const char* url;
    const char* launched;
  } cases[] = {
      // `&` and `=` keep separating the query's fields.
      {"https://auth.example/authorize?a=1&b=x%2Fy", "https://auth.example/authorize?a=1&b=x%2Fy"},
      {"https://auth.example/cb?state=a|b^c`d$e(f)g!h%i",
       "https://auth.example/cb?state=a%7Cb%5Ec%60d%24e%28f%29g%21h%25i"},
      {"https://auth.example/p#frag$(calc)!", "https://auth.example/p#frag%24%28calc%29%21"},
      // In the path only what a URL may not hold as it is.
      {"https://auth.example/a|b^c/$(x)!", "https://auth.example/a%7Cb%5Ec/$(x)!"},
      {"https://auth.example/{x}[y]\\z", "https://auth.example/%7Bx%7D%5By%5D/z"},
      {"https://[::1]:8080/p?q=[1]", "https://[::1]:8080/p?q=%5B1%5D"},
      {"https://auth.example/caf\xC3\xA9?n=\xC3\xA9", "https://auth.example/caf%C3%A9?n=%C3%A9"},
      {"https://auth.example/?q=100%", "https://auth.example/?q=100%25"},
      {"https://auth.example/?q=%zz%4", "https://auth.example/?q=%25zz%254"},
      {"https://auth.example/?q=a b\"c<d>", "https://auth.example/?q=a%20b%22c%3Cd%3E"},
  };
  for (const auto& c : cases) {
    testing::RecordingBrowser browser;
    Browser& opener = browser;
    opener.open(c.url);
    EXPECT_EQ(browser.opened, std::vector<std::string>{c.launched}) << c.url;
  }
}

TEST(Browser, CanOpenWhereThereIsADisplayOrABrowserNamed) {
  // Linux and macOS differ here in the second flag alone, which is why an empty environment opens
  // a browser on one and not on the other. Windows has the first flag off, so `BROWSER` changes
  // nothing there.
  const BrowserSystem linux_system{true, true, false};
  const BrowserSystem mac_system{true, false, false};
  const BrowserSystem windows_system{false, false, false};
  // `SSH_CONNECTION` and `SSH_TTY` each mark a remote session on their own; the rows use one or
  // the other, never both.
  const std::map<std::string, std::string> ssh = {
      {"SSH_CONNECTION", "203.0.113.9 50000 10.0.0.2 22"}};
  const struct {
    std::map<std::string, std::string> env;
    BrowserSystem system;
    bool can_open;
  } cases[] = {
      {{}, mac_system, true},
      {{}, windows_system, true},
      {{{"DISPLAY", ":0"}}, linux_system, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, linux_system, true},
      // A Linux console, a container: no display and no WSL.
      {{}, linux_system, false},
      {{{"DISPLAY", ""}}, linux_system, false},
      {{{"WSL_DISTRO_NAME", "Ubuntu"}}, linux_system, true},
      {{{"WSL_INTEROP", "/run/WSL/8_interop"}}, linux_system, true},
      {{}, BrowserSystem{true, true, true}, true},
      // Over SSH only a forwarded display or a browser named by the user opens anything.
      {ssh, mac_system, false},
      {ssh, windows_system, false},
      {{{"SSH_TTY", "/dev/pts/3"}, {"WSL_DISTRO_NAME", "Ubuntu"}}, linux_system, false},
      {{{"SSH_TTY", "/dev/pts/3"}, {"DISPLAY", "localhost:10.0"}}, linux_system, true},
      {{{"SSH_TTY", "/dev/pts/3"}, {"BROWSER", "w3m"}}, linux_system, true},
      {{{"SSH_TTY", "/dev/pts/3"}, {"BROWSER", "w3m"}}, windows_system, false},
      {{{"BROWSER", "lynx"}}, linux_system, true},
  };
  for (const auto& c : cases) {
    const MapEnvironment env(c.env);
    std::string shown;
    for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
    EXPECT_EQ(browser_can_open(env, c.system), c.can_open)
        << shown << c.system.reads_browser_variable << c.system.desktop_needs_display
        << c.system.wsl_interop_file;
  }
}

}  // namespace
}  // namespace velmora
