/*
 * Runs the vl program with given arguments and environment, and checks its exit status and its
 * exact output.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/dispatch.hpp"
#include "context/settings.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::run_vl;

TEST(EntryPoint, HelpVersionAndUnknownCommand) {
  auto help = run_vl({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kHelpText);
  EXPECT_EQ(help.err, "");

  // The extra argument is ignored rather than refused.
  auto version = run_vl({"version", "--whatever"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velmora " + default_settings().version + "\n");

  // Command names are case-sensitive: "Codex" is unknown, and the hint gives the lower-case form.
  auto unknown = run_vl({"Codex", "exec"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err,
            "vl: unknown velmora command `Codex`; run Codex explicitly with `vl codex "
            "[arguments...]`\n");
}

TEST(EntryPoint, DamagedConfigIsReportedAndLeftAlone) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/velmora");
  const std::string file = dir.path() + "/velmora/config.json";
  testing::write_file(file, "", 0600);
  // The data directory points into the temporary one, so the command reads the empty file written
  // above.
  auto result = run_vl({"doctor"}, {{"VELMORA_DATA_DIR", dir.path()}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "vl: invalid velmora config: EOF while parsing a value at line 1 column 0\n");
  // The file must still be empty: a config that cannot be read is not replaced with defaults.
  EXPECT_EQ(testing::read_file(file), "");
}

}  // namespace
}  // namespace velmora
