#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/launch/agent_search.hpp"
#include "config/config.hpp"
#include "config/config_store.hpp"
#include "platform/files/file_lock.hpp"
#include "platform/files/files.hpp"
#include "platform/process/environment.hpp"
#include "platform/process/process.hpp"
#include "platform/text/wide_text.hpp"
#include "support/map_environment.hpp"
#include "support/memory_console.hpp"
#include "support/temp_dir.hpp"

// The rules that hold on Windows only, against the real system (under Wine in CI).

namespace velmora {
namespace {

using Strings = std::vector<std::string>;
using testing::TempDir;

std::wstring to_wide(std::string_view text) {
  const std::u16string utf16 = utf16_from_wtf8(text);
  return std::wstring(utf16.begin(), utf16.end());
}

/// `path` with every '/' turned into '\', as the system writes it.
std::string backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(WindowsAgentSearch, FindsTheFirstExeFileSkippingFoldersAndShims) {
  TempDir dir;
  namespace fs = std::filesystem;
  for (const char* sub : {"folder", "shims", "real", "later"})
    fs::create_directories(dir.file(sub));
  fs::create_directories(dir.file("folder/codex.exe"));  // a folder of that name is skipped
  testing::write_file(dir.file("shims/codex.cmd"), "@echo off\r\n");
  testing::write_file(dir.file("shims/codex.ps1"), "exit 0\r\n");
  testing::write_file(dir.file("shims/codex"), "");
  testing::write_file(dir.file("real/codex.exe"), "MZ");
  testing::write_file(dir.file("later/codex.exe"), "MZ");

  const std::string missing = dir.file("missing");
  const struct {
    std::string path;
    std::optional<std::string> found;
  } cases[] = {
      {missing + ";" + dir.file("folder") + ";" + dir.file("shims") + ";" + dir.file("real") + ";" +
           dir.file("later"),
       dir.file("real") + "\\codex.exe"},
      {"\"" + dir.file("later") + "\"", dir.file("later") + "\\codex.exe"},
      {dir.file("folder") + ";" + dir.file("shims"), std::nullopt},
  };
  for (const auto& c : cases) {
    MapEnvironment env(std::map<std::string, std::string>{{"PATH", c.path}});
    EXPECT_EQ(find_on_path(env, "codex"), c.found) << c.path;
  }
}

TEST(WindowsEnvironment, NamesCompareWithoutRegardToCase) {
  EXPECT_TRUE(environment_names_equal("Path", "PATH"));
  EXPECT_TRUE(environment_names_equal("velmora_route_token", "VELMORA_ROUTE_TOKEN"));
  EXPECT_FALSE(environment_names_equal("VELMORA_ROUTE_TOKEN", "VELMORA_ROUTE_TOKENS"));

  // The real environment finds a variable under any spelling and keeps unset apart from empty.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"Velmora_Test_Variable", L"value \u00e9"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VELMORA_TEST_EMPTY", L""));
  RealEnvironment real;
  EXPECT_EQ(real.get("VELMORA_TEST_VARIABLE"), "value \xC3\xA9");
  EXPECT_EQ(real.get("velmora_test_empty"), "");
  EXPECT_EQ(real.get("VELMORA_TEST_UNSET"), std::nullopt);
  bool listed = false;
  for (const auto& [name, value] : real.all()) {
    EXPECT_FALSE(name.empty());
    listed = listed || (name == "Velmora_Test_Variable" && value == "value \xC3\xA9");
  }
  EXPECT_TRUE(listed);
  ::SetEnvironmentVariableW(L"Velmora_Test_Variable", nullptr);
  ::SetEnvironmentVariableW(L"VELMORA_TEST_EMPTY", nullptr);
}

TEST(WindowsEnvironment, ScrubbedNamesGoWhateverTheirCase) {
  MapEnvironment env(std::map<std::string, std::string>{{"Velmora_Route_Token", "vlr_secret"},
                                                        {"vl_account", "a"},
                                                        {"Path", "C:\\bin"},
                                                        {"KEEP", "1"}});
  LaunchRequest request;
  request.remove_env = {"VELMORA_ROUTE_TOKEN", "VL_ACCOUNT"};
  request.set_env = {{"PATH", "D:\\bin"}};
  EXPECT_EQ(child_environment(request, env), (Strings{"KEEP=1", "PATH=D:\\bin"}));
}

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

TEST(WindowsConfigStore, LockIsExclusiveBoundedAndReleasedByItsOwner) {
  TempDir dir;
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

TEST(WindowsConfigStore, ReplacementWaitsBrieflyForAReaderToLetGo) {
  TempDir dir;
  const std::string path = dir.file("file.json");
  testing::write_file(path, "old\n");
  const auto hold = [&] {
    // A reader that does not share deletion blocks the replacement while it has the file open.
    return ::CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

TEST(WindowsProcesses, ExitCodePassesThroughAndStartFailuresNameThePath) {
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::wstring_view system_view(system, length);
  const std::string cmd =
      wtf8_from_utf16(std::u16string(system_view.begin(), system_view.end())) + "\\cmd.exe";

  testing::MemoryConsole console;
  const auto runner = native_process_runner(console);
  RealEnvironment env;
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
  EXPECT_TRUE(failed.error().text().ends_with(" (os error 2)")) << failed.error().text();
}

/// What a run of the built vl.exe printed, and its exit code.
struct VlRun {
  DWORD status = 0;
  std::string out, err;
};

/// The built vl.exe, beside the folder of this test program.
std::wstring vl_exe() {
  wchar_t own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::filesystem::path path(std::wstring(own, length));
  return (path.parent_path().parent_path() / L"vl.exe").wstring();
}

std::string read_all(HANDLE pipe) {
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

/// Runs vl.exe with the UTF-16 command-line arguments `arguments` (joined as they are).
VlRun run_vl_exe(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  EXPECT_TRUE(::CreatePipe(&out_read, &out_write, &inherit, 0));
  EXPECT_TRUE(::CreatePipe(&err_read, &err_write, &inherit, 0));
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION started{};
  const std::wstring program = vl_exe();
  std::wstring line = L"\"" + program + L"\" " + arguments;
  VlRun run;
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
    ADD_FAILURE() << "could not start vl.exe: error " << ::GetLastError();
    return run;
  }
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  run.out = read_all(out_read);
  run.err = read_all(err_read);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  ::GetExitCodeProcess(started.hProcess, &run.status);
  for (HANDLE h : {started.hProcess, started.hThread, out_read, err_read}) ::CloseHandle(h);
  return run;
}

TEST(WindowsEntryPoint, FirstArgumentThatIsNotUnicodeRunsTheUsageReport) {
  TempDir dir;
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VELMORA_DATA_DIR", to_wide(dir.path()).c_str()));
  const VlRun report = run_vl_exe(std::wstring());
  const VlRun not_unicode = run_vl_exe(L"\xD800 --help");
  const VlRun surrogate_inside = run_vl_exe(
      L"us\xDC00"
      L"age --version");
  const VlRun unknown = run_vl_exe(L"us\u00e4ge");
  ::SetEnvironmentVariableW(L"VELMORA_DATA_DIR", nullptr);

  // Not signed in: the usage report's own answer, whatever followed the first argument.
  EXPECT_EQ(report.status, 1u);
  EXPECT_TRUE(report.err.starts_with("vl: ")) << report.err;
  for (const VlRun* run : {&not_unicode, &surrogate_inside}) {
    EXPECT_EQ(run->status, report.status);
    EXPECT_EQ(run->out, report.out);
    EXPECT_EQ(run->err, report.err);
  }
  // A Unicode word that is not a command is named, as UTF-8, in the unknown-command message.
  EXPECT_EQ(unknown.status, 1u);
  EXPECT_EQ(unknown.err,
            "vl: unknown velmora command `us\xC3\xA4ge`; run Codex explicitly with "
            "`vl codex [arguments...]`\n");
}

}  // namespace
}  // namespace velmora
