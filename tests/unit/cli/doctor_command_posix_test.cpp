/*
 * Checks what the doctor command says on standard error when the config file or its folder has
 * loose permission bits. Each case saves an empty config, sets both modes, runs the command and
 * compares the warnings, folder before file. The report on standard output must stay the same.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/handlers.hpp"
#include "config/config_store.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

TEST(DoctorCommand, WarnsWhenTheDataIsOpenToOtherUsers) {
  // A folder gets one warning at most: 0770 is both readable and writable by the group, and the
  // writable one is given.
  const struct {
    unsigned folder_mode, file_mode;
    std::string warnings;  // with {folder} and {file} standing for the paths
  } cases[] = {
      {0700, 0600, ""},
      {0777, 0600,
       "warning: {folder} is writable by group or others (mode 0777); refusing to use it\n"},
      {0770, 0640,
       "warning: {folder} is writable by group or others (mode 0770); refusing to use it\n"
       "warning: {file} can be read or written by other users (mode 0640); only its owner "
       "should have access\n"},
      {0750, 0640,
       "warning: {folder} can be read or written by other users (mode 0750); only its owner "
       "should have access\n"
       "warning: {file} can be read or written by other users (mode 0640); only its owner "
       "should have access\n"},
      {0711, 0600, ""},  // others may pass through the folder but neither list nor change it
  };
  for (const auto& c : cases) {
    testing::TestContext t;
    ASSERT_TRUE(save_config(t.env, Config{}));
    const std::string file = *config_path(t.env);
    const std::string folder = t.dir.path() + "/velmora";
    // The modes are set after saving, since save_config has to create both paths first, and chmod
    // is not narrowed by the umask.
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
    auto status = run_doctor(t.ctx, {});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1u);  // the report and its status are as without the warning
    std::string expected = c.warnings;
    // The temporary paths differ from run to run, so they are filled in here. The search restarts
    // from the front and ends because the paths do not contain the placeholders.
    for (const auto& [name, path] : {std::pair{"{folder}", folder}, std::pair{"{file}", file}}) {
      for (auto at = expected.find(name); at != std::string::npos; at = expected.find(name)) {
        expected.replace(at, std::string_view(name).size(), path);
      }
    }
    EXPECT_EQ(t.console.err_text(), expected) << std::oct << c.folder_mode << " " << c.file_mode;
    EXPECT_TRUE(t.console.out_text().starts_with("login                not signed in\n"));
  }
}

}  // namespace
}  // namespace velmora
