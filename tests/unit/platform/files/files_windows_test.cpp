#include "platform/files/files.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/windows_api.hpp"
#include "support/temp_dir.hpp"

// Replacing a file on Windows, where an open file can block its replacement (under Wine in CI).

namespace velmora {
namespace {

using testing::TempDir;
using windows::wide;

TEST(WindowsFiles, ReplacementWaitsBrieflyForAReaderToLetGo) {
  TempDir dir;
  const std::string path = dir.file("file.json");
  testing::write_file(path, "old\n");
  const auto hold = [&] {
    // A reader that does not share deletion blocks the replacement while it has the file open.
    return ::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };

  HANDLE briefly = hold();
  ASSERT_NE(briefly, INVALID_HANDLE_VALUE);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::CloseHandle(briefly);
  });
  const auto replaced = replace_file_atomically(path, "new\n");
  release.join();
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(testing::read_file(path), "new\n");

  HANDLE for_good = hold();
  ASSERT_NE(for_good, INVALID_HANDLE_VALUE);
  const auto refused = replace_file_atomically(path, "newer\n");
  ::CloseHandle(for_good);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CommandError::Kind::Io);
  EXPECT_EQ(testing::read_file(path), "new\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u) << "the temporary file is removed after a failed replacement";
}

}  // namespace
}  // namespace velmora
