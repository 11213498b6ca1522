#include <gtest/gtest.h>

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
  for (const auto& c : cases) {
    // A new recorder for each row keeps an earlier launch from counting for a later URL.
    testing::RecordingBrowser browser;
    Browser& opener = browser;
    opener.open(c.url);
    // Comparing the whole list also catches a URL launched twice.
    EXPECT_EQ(browser.opened,
              c.launched.empty() ? std::vector<std::string>{} : std::vector{c.launched})
        << c.url;
  }
}

}  // namespace
}  // namespace velmora
