/*
 * Runs `vl naked` and its twin `vl direct` with a fake codex on PATH that records its arguments,
 * environment and working directory. The tests check that the launch hands these on unchanged
 * apart from the removed variables, that the agent's exit status comes back without any added
 * output, and how the search along PATH treats unsuitable candidates. The last two cover refusals,
 * where vl prints one line of its own and exits with 1.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fake_agent.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::FakeAgents;
using testing::ProcessOptions;
using testing::run_process;
using testing::run_vl;
using testing::vl_path;
using Strings = std::vector<std::string>;

// Names that must not reach the agent. The first test sets each of them and then expects each to
// be gone, so a variable newly removed by the launcher belongs here too.
constexpr const char* kScrubbed[] = {
    "VELMORA_API_URL",
    "VELMORA_DATA_DIR",
    "VELMORA_ROUTE_TOKEN",
    "VELMORA_QUAYLET_BIN",
    "VL_ACCOUNT",
    "VL_POLICY",
    "QUAYLET_CODEX_ACCOUNT_ID",
    "QUAYLET_CODEX_BASE_URL",
    "QUAYLET_CODEX_SERVER",
    "QUAYLET_CODEX_USER_EMAIL",
    "QUAYLET_CLOUD_CONFIG",
    "QUAYLET_STATE_DIR",
};

TEST(NakedLaunch, RunsCodexWithTheFamilyVariablesRemoved) {
  FakeAgents agents;
  agents.install("codex");
  // A damaged configuration does not matter: it is never read.
  testing::TempDir data;
  std::filesystem::create_directories(data.file("velmora"));
  testing::write_file(data.file("velmora/config.json"), "{broken", 0600);

  ProcessOptions options;
  // The argument with a space and the empty one would expose a launcher that joins, splits or
  // drops arguments. The word `naked` itself is not passed on.
  options.args = {"naked", "--version", "two words", ""};
  options.cwd = agents.scratch("");
  options.env = {{"PATH", agents.path()}, {"KEEP_ME", "1"}, {"vl_account", "lower case"}};
  // This loop has to run before the two assignments below, or "set" would replace the path of the
  // damaged configuration.
  for (const char* name : kScrubbed) options.env[name] = "set";
  options.env["VELMORA_DATA_DIR"] = data.path();
  options.env["VELMORA_API_URL"] = "http://127.0.0.1:9";  // unused: no request is made
  auto result = run_process(vl_path(), options);

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(agents.args("codex"), (Strings{"--version", "two words", ""}));
  const auto env = agents.env("codex");
  for (const char* name : kScrubbed) EXPECT_FALSE(env.contains(name)) << name;
  EXPECT_EQ(env.at("KEEP_ME"), "1");
  // Names compare exactly here, as the environment does.
  EXPECT_EQ(env.at("vl_account"), "lower case");
  // Both sides are resolved because the same directory can be spelled differently, for instance
  // through a link or with a trailing slash.
  EXPECT_EQ(std::filesystem::canonical(agents.cwd("codex")),
            std::filesystem::canonical(agents.scratch("")));
}

TEST(NakedLaunch, ExitStatusPassesThroughSilently) {
  FakeAgents agents;
  // Status 1 is left out because vl uses it for its own errors, which would make the two hard to
  // tell apart.
  for (int status : {0, 2, 3}) {
    agents.install("codex", status);
    for (const char* word : {"naked", "direct"}) {
      auto result = run_vl({word, "exec"}, {{"PATH", agents.path()}});
      EXPECT_EQ(result.status, status) << word;
      EXPECT_EQ(result.out + result.err, "") << word;
      EXPECT_EQ(agents.args("codex"), Strings{"exec"});
    }
  }
}

TEST(NakedLaunch, SearchSkipsDirectoriesAndFilesWithoutExecutePermission) {
  FakeAgents agents;
  agents.install("codex", 4);
  testing::TempDir other;
  std::filesystem::create_directories(other.file("dir/codex"));
  std::filesystem::create_directories(other.file("plain"));
  testing::write_file(other.file("plain/codex"), "#!/bin/sh\nexit 9\n", 0644);
  // The usable codex comes last, behind a directory that does not exist, a directory named codex
  // and a file without execute permission. Status 4 identifies it; the plain script would have
  // given 9.
  auto result = run_vl({"naked"}, {{"PATH", other.file("missing") + ":" + other.file("dir") + ":" +
                                                other.file("plain") + ":" + agents.path()}});
  EXPECT_EQ(result.status, 4);
  EXPECT_TRUE(agents.started("codex"));
}

TEST(NakedLaunch, RefusesThisProgramUnderTheNameCodex) {
  namespace fs = std::filesystem;
  FakeAgents agents;
  agents.install("codex");
  // A copy shares neither path nor inode with the program, so comparing those alone would not be
  // enough to pass all three cases.
  const struct {
    const char* kind;
    void (*make)(const fs::path& from, const fs::path& to);
  } cases[] = {
      {"copy", [](const fs::path& from, const fs::path& to) { fs::copy_file(from, to); }},
      {"symlink", [](const fs::path& from, const fs::path& to) { fs::create_symlink(from, to); }},
      {"hard link",
       [](const fs::path& from, const fs::path& to) {
         // The overload with an error code reports failure instead of throwing, which lets the
         // fallback below run.
         std::error_code error;
         fs::create_hard_link(from, to, error);
         if (error) fs::copy_file(from, to);  // across file systems a copy stands in
       }},
  };
  for (const auto& c : cases) {
    testing::TempDir first;
    c.make(vl_path(), first.file("codex"));
    // The fake codex is reachable further along PATH, yet must not start: meeting this program
    // first ends the search with an error.
    auto result = run_vl({"naked", "--version"}, {{"PATH", first.path() + ":" + agents.path()}});
    EXPECT_EQ(result.status, 1) << c.kind;
    EXPECT_EQ(result.out, "") << c.kind;
    EXPECT_EQ(result.err,
              "vl: `codex` resolves back to velmora; put the real Codex executable on PATH\n")
        << c.kind;
    EXPECT_FALSE(agents.started("codex")) << c.kind;
  }
}

TEST(NakedLaunch, MissingOrBrokenCodex) {
  testing::TempDir empty;
  auto missing = run_vl({"naked"}, {{"PATH", empty.path()}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "vl: Codex is not installed or is not on PATH; install Codex before running `vl "
            "naked`\n");

  // The file is executable but has neither a #! line nor a binary header, so the kernel refuses it
  // with ENOEXEC, error 8. A shell or execvp would fall back to running it as a script; the
  // expected message shows that the launcher does not.
  testing::write_file(empty.file("codex"), "not a program\n", 0755);
  auto broken = run_vl({"naked"}, {{"PATH", empty.path()}});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err,
            "vl: could not start " + empty.file("codex") + ": Exec format error (os error 8)\n");
}

}  // namespace
}  // namespace velmora
