/*
 * Starts real programs through native_process_runner and checks both outcomes: replace must hand
 * back the child's exit code unchanged, and run on a file that does not exist must give an error,
 * not a status, with the path and the system's error number in its text.
 */
#include "platform/process/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/base/environment.hpp"
#include "platform/base/unicode/wide_text.hpp"
#include "support/memory_console.hpp"
#include "support/temp_dir.hpp"

// Starting programs on Windows, against the real system (under Wine in CI).

namespace velmora {
namespace {

using testing::TempDir;

using testing::backslashed;

TEST(WindowsProcesses, ExitCodePassesThroughAndStartFailuresNameThePath) {
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::wstring_view system_view(system, length);
  // wchar_t is 16 bits wide on Windows, so copying unit by unit into a u16string keeps the UTF-16
  // intact.
  const std::string cmd =
      wtf8_from_utf16(std::u16string(system_view.begin(), system_view.end())) + "\\cmd.exe";

  testing::MemoryConsole console;
  const auto runner = native_process_runner(console);
  RealEnvironment env;
  // 258 does not fit in one byte: a status cut to eight bits would come back as 2.
  for (const ExitStatus code : {0u, 3u, 258u}) {
    LaunchRequest request{cmd, {"/c", "exit " + std::to_string(code)}, {}, {}};
    const auto status = runner->replace(request, env);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, code);
  }

  TempDir dir;
  const std::string missing = backslashed(dir.file("missing.exe"));
  const auto failed = runner->run(LaunchRequest{missing, {}, {}, {}}, env);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CommandError::Kind::Launch);
  EXPECT_TRUE(failed.error().text().starts_with("could not start " + missing + ": "))
      << failed.error().text();
  // Only the file is absent, not its folder, so the number is ERROR_FILE_NOT_FOUND (2), not
  // ERROR_PATH_NOT_FOUND (3).
  EXPECT_TRUE(failed.error().text().ends_with(" (os error 2)")) << failed.error().text();
}

}  // namespace
}  // namespace velmora
