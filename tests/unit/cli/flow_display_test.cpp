/*
 * Checks the text shown when no browser can be opened: the address goes to standard output and the
 * advice to standard error, where the request to paste an address back appears only if pasting is
 * possible.
 */
#include <gtest/gtest.h>

#include "cli/flow_display.hpp"
#include "support/memory_console.hpp"

namespace velmora {
namespace {

TEST(FlowDisplay, NoBrowserHintOnStandardErrorSaysWhetherToPaste) {
  const struct {
    bool paste;
    std::string err;
  } cases[] = {
      {true,
       "No browser can open here: open the address above in any browser, then\n"
       "paste here the address it ends on (even if that page fails to load).\n"},
      {false, "No browser can open here: open the address above in any browser.\n"},
  };
  for (const auto& c : cases) {
    testing::MemoryConsole console;
    FlowDisplay display(console);
    display.authorization_url("https://auth.example/oauth/authorize?state=s");
    display.browser_unavailable(c.paste);
    EXPECT_EQ(console.out_text(),
              "Opening OpenAI authorization in your browser…\n"
              "  https://auth.example/oauth/authorize?state=s\n");
    EXPECT_EQ(console.err_text(), c.err);
  }
}

}  // namespace
}  // namespace velmora
