#include "platform/files/atomic_save.hpp"
#include "platform/files/files.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "config/config_store.hpp"
#include "platform/base/windows_api.hpp"
#include "platform/files/file_access.hpp"
#include "platform/files/temporary_files.hpp"
#include "support/map_environment.hpp"
#include "support/temp_dir.hpp"

// Files on Windows: a replacement an open file can block, and the owner-only DACL of what holds
// tokens (under Wine in CI).

namespace velmora {
namespace {

using Strings = std::vector<std::string>;
using testing::TempDir;
using windows::wide;

using testing::backslashed;

TEST(WindowsFiles, ReplacementWaitsSecondsForAReaderToLetGo) {
  TempDir dir;
  const std::string path = backslashed(dir.file("file.json"));
  testing::write_file(path, "old\n");
  const auto hold = [&] {
    // A reader that does not share deletion blocks the replacement while it has the file open.
    return ::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };

  // A backup tool holding the file for two seconds.
  HANDLE briefly = hold();
  ASSERT_NE(briefly, INVALID_HANDLE_VALUE);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::CloseHandle(briefly);
  });
  const auto replaced = replace_file_atomically(path, "new\n");
  release.join();
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(testing::read_file(path), "new\n");

  // One that never lets go: the save gives up after a few seconds, naming the file.
  HANDLE for_good = hold();
  ASSERT_NE(for_good, INVALID_HANDLE_VALUE);
  const auto started = std::chrono::steady_clock::now();
  const auto refused = replace_file_atomically(path, "newer\n");
  const auto waited = std::chrono::steady_clock::now() - started;
  ::CloseHandle(for_good);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CommandError::Kind::Io);
  EXPECT_TRUE(refused.error().text().starts_with("failed to replace " + path + ": "))
      << refused.error().text();
  EXPECT_GE(waited, std::chrono::seconds(4));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(testing::read_file(path), "new\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u) << "the temporary file is removed after a failed replacement";
}

/// The entries of the DACL of `path` as "user" or "system" (anything else by its SID text), and
/// whether the DACL is protected from what the parent grants.
std::pair<Strings, bool> dacl_of(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {{"unreadable"}, false};
  }
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  char user_buffer[256];
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, user_buffer, sizeof user_buffer, &size);
  ::CloseHandle(token);
  const PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;
  char system[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system;
  ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size);

  Strings entries;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ::GetAce(dacl, i, &ace);
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      entries.push_back("not an allowing entry");
      continue;
    }
    const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (::EqualSid(sid, user)) {
      entries.push_back("user");
    } else if (::EqualSid(sid, system)) {
      entries.push_back("system");
    } else {
      entries.push_back("someone else");
    }
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  ::LocalFree(descriptor);
  return {entries, (control & SE_DACL_PROTECTED) != 0};
}

TEST(WindowsFiles, WhatHoldsTokensIsTheOwnersAloneWhateverTheParentGrants) {
  TempDir dir;
  const std::string shared = backslashed(dir.file("shared"));
  MapEnvironment env(std::map<std::string, std::string>{{"VELMORA_DATA_DIR", shared},
                                                        {"TMP", backslashed(dir.path())}});
  ASSERT_TRUE(save_config(env, Config{}));
  auto home = TemporaryDirectory::create(env);
  ASSERT_TRUE(home) << home.error().text();
  // What is later written inside inherits the two entries on Windows; Wine does not apply
  // inherited entries to new files, so that part is for a real system. Wine keeps only the
  // owner-only file mode a descriptor at creation makes, and reads back the entries that mode
  // gives, system first and unprotected: there the test holds the program to nobody else.
  const bool wine = windows::running_under_wine();
  for (const std::string& path :
       {shared, shared + "\\velmora", shared + "\\velmora\\config.json", home->path()}) {
    auto [entries, is_protected] = dacl_of(path);
    if (wine) std::sort(entries.begin(), entries.end());
    const Strings expected = wine ? Strings{"system", "user"} : Strings{"user", "system"};
    EXPECT_EQ(entries, expected) << path;
    if (!wine) {
      EXPECT_TRUE(is_protected) << path;
    }
  }
}

TEST(WindowsFiles, AccessOpenToOthersIsReportedAndOwnerOnlyIsNot) {
  TempDir dir;
  const std::string data = backslashed(dir.file("data"));
  MapEnvironment env(std::map<std::string, std::string>{{"VELMORA_DATA_DIR", data}});
  ASSERT_TRUE(save_config(env, Config{}));
  for (const std::string& path : {data + "\\velmora", data + "\\velmora\\config.json"}) {
    EXPECT_EQ(open_to_others(path), std::nullopt) << path;
  }
  EXPECT_EQ(open_to_others(backslashed(dir.file("missing"))), std::nullopt);

  // A folder everyone may change.
  PSECURITY_DESCRIPTOR everyone = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;WD)(A;;FA;;;SY)", SDDL_REVISION_1, &everyone, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), everyone, FALSE};
  const std::string shared = backslashed(dir.file("shared"));
  ASSERT_TRUE(::CreateDirectoryW(windows::wide(shared).c_str(), &attributes));
  ::LocalFree(everyone);
  const auto open = open_to_others(shared);
  ASSERT_TRUE(open.has_value());
  EXPECT_NE(open->find(";WD)"), std::string::npos) << *open;
}

TEST(WindowsFiles, StaleMarkedHomesAreSweptAndLookAlikesStay) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  MapEnvironment env(std::map<std::string, std::string>{{"TMP", dir.path()}});
  const std::string marker = ".marker-of-ours";
  const auto make = [&](const std::string& name, bool marked, std::chrono::hours age) {
    const fs::path home = fs::path(windows::wide(dir.file(name)));
    fs::create_directories(home / "sessions");
    testing::write_file(dir.file(name + "/sessions/log"), "x");
    if (marked) testing::write_file(dir.file(name + "/" + marker), "");
    // Folders open for their times only with backup semantics.
    const windows::UniqueHandle folder(
        ::CreateFileW(home.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart -= static_cast<ULONGLONG>(age.count()) * 3600 * 10'000'000;
    const FILETIME then{ticks.LowPart, ticks.HighPart};
    EXPECT_TRUE(folder && ::SetFileTime(folder.get(), nullptr, nullptr, &then)) << name;
    return dir.file(name);
  };
  const std::string stale = make(".tmpSTALE1", true, std::chrono::hours(2));
  const std::string foreign = make(".tmpNOMARK", false, std::chrono::hours(2));
  const std::string fresh = make(".tmpFRESH1", true, std::chrono::hours(0));
  remove_stale_marked_directories(env, marker, std::chrono::hours(1));
  EXPECT_FALSE(testing::exists(stale));
  EXPECT_TRUE(testing::exists(foreign + "/sessions/log"));
  EXPECT_TRUE(testing::exists(fresh + "/sessions/log"));

  auto home = TemporaryDirectory::create(env, marker);
  ASSERT_TRUE(home) << home.error().text();
  EXPECT_TRUE(testing::exists(home->path() + "/" + marker));
}

}  // namespace
}  // namespace velmora
