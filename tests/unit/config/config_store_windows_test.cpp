#include "config/config_store.hpp"

#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/base/unicode/wide_text.hpp"
#include "platform/base/windows_api.hpp"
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
  // On success the call returns the length without the terminating null, so the view covers just
  // the characters of the path.
  std::wstring_view local_view(local, length);
  const std::string expected =
      wtf8_from_utf16(std::u16string(local_view.begin(), local_view.end())) +
      "\\velmora\\config.json";
  // The map holds no variables, so the folder has to come from the system and not from the
  // environment passed in.
  EXPECT_EQ(config_path(MapEnvironment()), expected);

  // A separator at the end of the folder is not doubled. An empty variable still counts as set: it
  // gives a relative path, not the system folder.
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
    // The lock lasts as long as `held`, so the second attempt has to stay inside this block.
    auto held = lock_file(path, std::chrono::milliseconds(0));
    ASSERT_TRUE(held) << held.error().text();
    // A second handle on the file is a second holder, as another process would be.
    auto second = lock_file(path, std::chrono::milliseconds(100));
    ASSERT_FALSE(second);
    // The message counts whole seconds, so a wait of 100 ms reads as 0.
    EXPECT_EQ(second.error().text(),
              path + " is locked by another process; gave up after 0 seconds");
  }
  // `held` has left its scope, which released the lock, so even a call that may not wait succeeds.
  EXPECT_TRUE(lock_file(path, std::chrono::milliseconds(0)));
}

TEST(WindowsConfigStore, SavedFileHasLinuxLineEndsAndReplacesTheOldOne) {
  TempDir dir;
  MapEnvironment env(std::map<std::string, std::string>{{"VELMORA_DATA_DIR", dir.path()}});
  Config config;
  // The bytes C3 A9 are one UTF-8 letter; the quotes and the backslash need escaping in JSON. The
  // name must survive both when loaded again.
  config.teamName = "R\xC3\xA9search \"quoted\" \\";
  ASSERT_TRUE(save_config(env, config));
  // The second save finds a config.json in place, so it tests replacing a file and not just
  // creating one.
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
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.lock"}))
      << "no temporary file is left behind, only the lock file of the saves";
}

TEST(WindowsConfigStore, APreparedSaveReplacesTheRecordAndLeavesNothingElse) {
  TempDir dir;
  MapEnvironment env(std::map<std::string, std::string>{{"VELMORA_DATA_DIR", dir.path()}});
  ASSERT_TRUE(save_config(env, Config{}));
  Config rotated;
  rotated.stackRefreshToken = "refresh-next";
  {
    auto prepared = prepare_save(env, Config{});
    ASSERT_TRUE(prepared) << prepared.error().text();
    auto lock = lock_config(env);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(save_config(*lock, rotated, *prepared));
  }
  auto loaded = load_config(env);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, rotated);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("velmora"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.lock"}));
}

TEST(WindowsConfigStore, ARecordOwnedByAnotherUserIsRefused) {
  TempDir dir;
  MapEnvironment env(std::map<std::string, std::string>{{"VELMORA_DATA_DIR", dir.path()}});
  ASSERT_TRUE(save_config(env, Config{}));
  const std::string path = *config_path(env);
  // The local Users group stands for another owner: it is neither this user nor the owner this
  // user's files get.
  unsigned char users[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof users;
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
  const std::wstring wide_path = windows::wide(path);
  const DWORD given =
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(wide_path.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, users, nullptr, nullptr, nullptr);
  if (given != ERROR_SUCCESS) {
    GTEST_SKIP() << "the file cannot be given to another owner here (error " << given << ")";
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool kept =
      ::GetNamedSecurityInfoW(wide_path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
      ::EqualSid(owner, users);
  ::LocalFree(descriptor);
  if (!kept) GTEST_SKIP() << "this system does not keep a file's owner (Wine derives it anew)";
  auto loaded = load_config(env);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(),
            path + " is owned by another user (S-1-5-32-545); refusing to use it");
}

}  // namespace
}  // namespace velmora
