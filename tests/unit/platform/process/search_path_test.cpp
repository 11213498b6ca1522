#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/search_path.hpp"

namespace velmora {
namespace {

using Strings = std::vector<std::string>;

TEST(SearchPath, PosixEntriesAreColonSeparatedAndTheNameIsUsedAlone) {
  EXPECT_EQ(posix_search_candidates("/a:/b/:", "pi"), (Strings{"/a/pi", "/b/pi", "pi"}));
  EXPECT_EQ(posix_search_candidates("", "pi"), (Strings{"pi"}));
  EXPECT_EQ(posix_search_candidates("::/c", "pi"), (Strings{"pi", "pi", "/c/pi"}));
}

TEST(SearchPath, WindowsEntriesFollowTheExeRule) {
  const struct {
    const char* path;
    const char* name;
    Strings candidates;
  } cases[] = {
      {"C:\\a;C:\\b\\;D:/c/", "codex", {"C:\\a\\codex.exe", "C:\\b\\codex.exe", "D:/c/codex.exe"}},
      // A name that already ends with ".exe" is taken as it is; the test is case-sensitive.
      {"C:\\a", "codex.exe", {"C:\\a\\codex.exe"}},
      {"C:\\a", "codex.EXE", {"C:\\a\\codex.EXE.exe"}},
      // No other extension is tried: a .cmd or .ps1 shim is never a candidate.
      {"C:\\a", "codex.cmd", {"C:\\a\\codex.cmd.exe"}},
      // Quotes are removed and protect a ';' inside an entry.
      {"\"C:\\x;y\";C:\\z", "pi", {"C:\\x;y\\pi.exe", "C:\\z\\pi.exe"}},
      {"C:\\Program\" \"Files", "pi", {"C:\\Program Files\\pi.exe"}},
      // An empty entry yields the bare file name; a colon is no separator on Windows.
      {";C:\\a", "pi", {"pi.exe", "C:\\a\\pi.exe"}},
      {"", "pi", {"pi.exe"}},
      {"C:\\a:C:\\b", "pi", {"C:\\a:C:\\b\\pi.exe"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_search_candidates(c.path, c.name), c.candidates) << c.path << " " << c.name;
  }
}

}  // namespace
}  // namespace velmora
