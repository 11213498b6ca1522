/*
 * Checks the Windows PATH lookup with folders and files made in a temporary directory. Each case
 * passes its own semicolon-separated PATH through a MapEnvironment and compares the result as a
 * string, so the kind of slash matters. The search goes by names and file types, since the
 * two-byte .exe files here could not run.
 */
#include "cli/launch/agent_search.hpp"

#include <windows.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/map_environment.hpp"
#include "support/temp_dir.hpp"

// Where an agent is found on Windows: the first PATH folder holding `<name>.exe` as a file.

namespace velmora {
namespace {

using testing::TempDir;

TEST(WindowsAgentSearch, FindsTheFirstExeFileSkippingFoldersAndShims) {
  TempDir dir;
  namespace fs = std::filesystem;
  for (const char* sub : {"folder", "shims", "real", "later"})
    fs::create_directories(dir.file(sub));
  fs::create_directories(dir.file("folder/codex.exe"));  // a folder of that name is skipped
  // None of these three counts as codex, so the search goes on to the next folder.
  testing::write_file(dir.file("shims/codex.cmd"), "@echo off\r\n");
  testing::write_file(dir.file("shims/codex.ps1"), "exit 0\r\n");
  testing::write_file(dir.file("shims/codex"), "");
  testing::write_file(dir.file("real/codex.exe"), "MZ");
  testing::write_file(dir.file("later/codex.exe"), "MZ");

  const std::string missing = dir.file("missing");
  // The folder keeps its forward slashes and the name is joined with a backslash; quotes around an
  // entry are dropped.
  const struct {
    std::string path;
    std::optional<std::string> found;
  } cases[] = {
      {missing + ";" + dir.file("folder") + ";" + dir.file("shims") + ";" + dir.file("real") + ";" +
           dir.file("later"),
       dir.file("real") + "\\codex.exe"},
      {fmt::format("\"{}\"", dir.file("later")), dir.file("later") + "\\codex.exe"},
      {dir.file("folder") + ";" + dir.file("shims"), std::nullopt},
  };
  for (const auto& c : cases) {
    MapEnvironment env(std::map<std::string, std::string>{{"PATH", c.path}});
    EXPECT_EQ(find_on_path(env, "codex"), c.found) << c.path;
  }
}

}  // namespace
}  // namespace velmora
