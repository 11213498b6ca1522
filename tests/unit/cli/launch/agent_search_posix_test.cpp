/*
 * Checks how an agent program is looked up on PATH, using real files, folders and links in
 * temporary directories. The tests build the directories, give the search a PATH through a
 * MapEnvironment and compare the path it returns. The process's own PATH plays no part, so
 * programs installed on the machine cannot change the results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/launch/agent_search.hpp"
#include "platform/base/environment.hpp"
#include "support/map_environment.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using Strings = std::vector<std::string>;
using testing::TempDir;
using testing::write_file;

TEST(AgentSearch, FirstExecutableRegularFileWins) {
  TempDir dir;
  namespace fs = std::filesystem;
  for (const char* sub : {"folder", "plain", "real", "later", "links"}) {
    fs::create_directories(dir.file(sub));
  }
  fs::create_directories(dir.file("folder/codex"));          // a directory
  write_file(dir.file("plain/codex"), "#!/bin/sh\n", 0644);  // not executable
  write_file(dir.file("real/codex"), "#!/bin/sh\n", 0755);
  write_file(dir.file("later/codex"), "#!/bin/sh\n", 0755);
  fs::create_symlink(dir.file("real/codex"), dir.file("links/codex"));  // followed
  // A neighbour with a Windows script suffix must not be taken for `codex` here.
  write_file(dir.file("real/codex.cmd"), "", 0755);

  const std::string missing = dir.file("missing");
  // The first PATH passes over a missing folder, a directory named codex and a file without the
  // execute bit, then stops at real before it gets to later. A link is returned under its own
  // path, not its target's.
  const struct {
    std::string path;
    std::optional<std::string> found;
  } cases[] = {
      {missing + ":" + dir.file("folder") + ":" + dir.file("plain") + ":" + dir.file("real") + ":" +
           dir.file("later"),
       dir.file("real/codex")},
      {dir.file("links") + ":" + dir.file("real"), dir.file("links/codex")},
      {dir.file("folder") + ":" + dir.file("plain"), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    MapEnvironment env(std::map<std::string, std::string>{{"PATH", c.path}});
    EXPECT_EQ(find_on_path(env, "codex"), c.found) << c.path;
  }
  // Here PATH is not set at all, unlike the case above where it is empty.
  EXPECT_EQ(find_on_path(MapEnvironment(), "codex"), std::nullopt);
  auto result = find_real_codex(MapEnvironment());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), kCodexMissing);
}

TEST(AgentSearch, EmptyEntryMeansTheCurrentDirectory) {
  TempDir dir;
  write_file(dir.file("pi"), "#!/bin/sh\n", 0755);
  const auto previous = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is put back before the check and
  // before the TempDir is removed.
  std::filesystem::current_path(dir.path());
  // The colon at the end leaves an empty entry after /nonexistent.
  MapEnvironment env(std::map<std::string, std::string>{{"PATH", "/nonexistent:"}});
  const auto found = find_on_path(env, "pi");
  std::filesystem::current_path(previous);
  // The bare name comes back, with no directory put before it.
  EXPECT_EQ(found, std::optional<std::string>("pi"));
}

TEST(AgentSearch, DanglingLinkIsSkipped) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("a"));
  std::filesystem::create_directories(dir.file("b"));
  // The link itself exists but its target does not, so the search has to go on to b.
  std::filesystem::create_symlink(dir.file("gone"), dir.file("a/opencode"));
  write_file(dir.file("b/opencode"), "#!/bin/sh\n", 0755);
  MapEnvironment env(
      std::map<std::string, std::string>{{"PATH", dir.file("a") + ":" + dir.file("b")}});
  EXPECT_EQ(find_on_path(env, "opencode"), std::optional<std::string>(dir.file("b/opencode")));
}

TEST(AgentSearch, RealCodexIsAnotherProgram) {
  TempDir dir;
  write_file(dir.file("codex"), "#!/bin/sh\nexit 0\n", 0755);
  MapEnvironment env(std::map<std::string, std::string>{{"PATH", dir.path()}});
  auto found = find_real_codex(env);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->program, dir.file("codex"));
  // The file found is started directly, with no interpreter or script put before the user's
  // arguments.
  EXPECT_TRUE(found->leading_args.empty());
}

}  // namespace
}  // namespace velmora
