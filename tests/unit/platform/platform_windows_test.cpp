#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/launch/agent_search.hpp"
#include "config/config.hpp"
#include "config/config_store.hpp"
#include "platform/files/files.hpp"
#include "platform/files/temporary_directory.hpp"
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
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(dir.file("velmora"))) {
    ++files;
  }
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST(WindowsConfigStore, ReplacementWaitsSecondsForAReaderToLetGo) {
  TempDir dir;
  const std::string path = backslashed(dir.file("file.json"));
  testing::write_file(path, "old\n");
  const auto hold = [&] {
    // A reader that does not share deletion blocks the replacement while it has the file open.
    return ::CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  if (::GetNamedSecurityInfoW(to_wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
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
  // inherited entries to new files, so that part is for a real system.
  for (const std::string& path :
       {shared, shared + "\\velmora", shared + "\\velmora\\config.json", home->path()}) {
    const auto [entries, is_protected] = dacl_of(path);
    EXPECT_EQ(entries, (Strings{"user", "system"})) << path;
    EXPECT_TRUE(is_protected) << path;
  }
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

/// Starts vl.exe with `arguments` (joined as they are) and the given standard handles.
bool start_vl_exe(const std::wstring& arguments, HANDLE in, HANDLE out, HANDLE err,
                  PROCESS_INFORMATION& started) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  const std::wstring program = vl_exe();
  std::wstring line = L"\"" + program + L"\" " + arguments;
  return ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &started) != 0;
}

/// Runs vl.exe with the UTF-16 command-line arguments `arguments` (joined as they are), and
/// `in` as its standard input (this program's own by default).
VlRun run_vl_exe(const std::wstring& arguments, HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE)) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  EXPECT_TRUE(::CreatePipe(&out_read, &out_write, &inherit, 0));
  EXPECT_TRUE(::CreatePipe(&err_read, &err_write, &inherit, 0));
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION started{};
  VlRun run;
  if (!start_vl_exe(arguments, in, out_write, err_write, started)) {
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

TEST(WindowsEntryPoint, ManifestAsksForLongPathsAndUtf8) {
  const HMODULE module = ::LoadLibraryExW(
      vl_exe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << ::GetLastError();
  const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "vl.exe has no application manifest";
  const HGLOBAL loaded = ::LoadResource(module, found);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                             ::SizeofResource(module, found));
  ::FreeLibrary(module);
  for (const char* setting :
       {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<",
        "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<"}) {
    EXPECT_NE(manifest.find(setting), std::string::npos) << setting << "\n" << manifest;
  }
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

/// Sets environment variables of this process for the owner's life (children inherit them).
class ScopedVariables {
 public:
  explicit ScopedVariables(std::vector<std::pair<std::wstring, std::wstring>> values) {
    for (auto& [name, value] : values) {
      wchar_t old[32768];
      const DWORD n = ::GetEnvironmentVariableW(name.c_str(), old, 32768);
      saved_.emplace_back(name, n > 0 && n < 32768 ? std::optional(std::wstring(old, n))
                                                   : std::optional<std::wstring>());
      ::SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : saved_) {
      ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

std::uintmax_t size_of(const std::string& path) {
  std::error_code ignored;
  const auto size = std::filesystem::file_size(path, ignored);
  return ignored ? 0 : size;
}

TEST(WindowsProcesses, AnAgentEndsWhenVlIsKilled) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("bin"));
  const std::filesystem::path own_folder = std::filesystem::path(vl_exe()).parent_path() / L"tests";
  std::filesystem::copy_file(own_folder / L"velmora_fake_agent.exe", dir.file("bin/codex.exe"));
  const std::string heartbeat = backslashed(dir.file("heartbeat"));
  const ScopedVariables variables({{L"PATH", to_wide(backslashed(dir.file("bin")))},
                                   {L"VELMORA_DATA_DIR", to_wide(backslashed(dir.path()))},
                                   {L"FAKE_HEARTBEAT", to_wide(heartbeat)}});
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(start_vl_exe(L"naked", in, nullptr, nullptr, started)) << ::GetLastError();
  const auto started_at = std::chrono::steady_clock::now();
  while (size_of(heartbeat) == 0 &&
         std::chrono::steady_clock::now() - started_at < std::chrono::seconds(20)) {
    ::Sleep(50);
  }
  ASSERT_GT(size_of(heartbeat), 0u) << "the agent did not start";
  ASSERT_TRUE(::TerminateProcess(started.hProcess, 9));
  ::WaitForSingleObject(started.hProcess, 10000);
  for (HANDLE h : {started.hProcess, started.hThread}) ::CloseHandle(h);
  // The system ends the job's processes as it closes vl.exe's handles; give that a moment.
  ::Sleep(500);
  const auto after_kill = size_of(heartbeat);
  ::Sleep(1000);
  EXPECT_EQ(size_of(heartbeat), after_kill) << "the agent still beats after vl.exe was killed";
}

TEST(WindowsConsole, InputFromAMinttyPipeTakesThePathWithoutATerminal) {
  // mintty (Git Bash, MSYS2, Cygwin) gives a program named pipes, not a console; a program
  // that is not linked against the MSYS runtime cannot read keys from them one by one.
  TempDir dir;
  const ScopedVariables variables({{L"VELMORA_DATA_DIR", to_wide(backslashed(dir.path()))}});
  for (const wchar_t* name : {L"\\\\.\\pipe\\msys-1888ae32e00d56aa-pty0-from-master",
                              L"\\\\.\\pipe\\cygwin-e022582115c10879-pty3-from-master"}) {
    const HANDLE server = ::CreateNamedPipeW(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                             1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE client = ::CreateFileW(name, GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    ::WriteFile(server, "\x1b[B\r", 4, nullptr, nullptr);
    const VlRun add = run_vl_exe(L"add", client);
    ::CloseHandle(client);
    ::CloseHandle(server);
    EXPECT_EQ(add.status, 1u);
    EXPECT_EQ(add.err,
              "vl: `vl add` needs an interactive terminal; use `vl add codex` or `vl add "
              "opencode`\n");
  }
}

}  // namespace
}  // namespace velmora
