#include "config/config_store.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/base/wide_text.hpp"
#include "support/map_environment.hpp"
#include "support/temp_dir.hpp"

// Where the configuration lives on Windows and how it is written there.

namespace velmora {
namespace {

using testing::TempDir;

TEST(WindowsConfigStore, DataFolderIsTheLocalApplicationDataFolder) {
  // The system's own answer, read independently of the program: the variable Windows sets.
  wchar_t local[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
  ASSERT_GT(length, 0u) << "LOCALAPPDATA is not set";
  std::wstring_view local_view(local, length);
  const std::string expected =
      wtf8_from_utf16(std::u16string(local_view.begin(), local_view.end())) +
      "\\velmora\\config.json";
  EXPECT_EQ(config_path(MapEnvironment()), expected);

  const struct {
    const char* data_dir;
    const char* path;
  } cases[] = {
      {"D:\\data", "D:\\data\\velmora\\config.json"},
      {"D:\\data\\", "D:\\data\\velmora\\config.json"},
      {"", "velmora\\config.json"},
  };
  for (const auto& c : cases) {
    MapEnvironment env(std::map<std::string, std::string>{{"VELMORA_DATA_DIR", c.data_dir}});
    EXPECT_EQ(config_path(env), c.path) << c.data_dir;
  }
}

TEST(WindowsConfigStore, LockIsExclusiveBoundedAndReleasedByItsOwner) {
  testing::TempDir dir;
  const std::string path = dir.file("config.lock");
  {
    auto held = lock_file(path, std::chrono::milliseconds(0));
    ASSERT_TRUE(held) << held.error().text();
    // A second handle on the file is a second holder, as another process would be.
    auto second = lock_file(path, std::chrono::milliseconds(100));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(),
              path + " is locked by another process; gave up after 0 seconds");
  }
  EXPECT_TRUE(lock_file(path, std::chrono::milliseconds(0)));
}

TEST(WindowsConfigStore, SavedFileHasLinuxLineEndsAndReplacesTheOldOne) {
  TempDir dir;
  MapEnvironment env(std::map<std::string, std::string>{{"VELMORA_DATA_DIR", dir.path()}});
  Config config;
  config.teamName = "R\xC3\xA9search \"quoted\" \\";
  ASSERT_TRUE(save_config(env, config));
  config.teamId = "team-7";
  ASSERT_TRUE(save_config(env, config));
  const std::string text = testing::read_file(dir.file("velmora/config.json"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"\n}\n"));
  auto loaded = load_config(env);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->teamName, config.teamName);
  EXPECT_EQ(loaded->teamId, "team-7");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("velmora"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.lock"}))
      << "no temporary file is left behind, only the lock file of the saves";
}

}  // namespace
}  // namespace velmora
