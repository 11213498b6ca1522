#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/windows_api.hpp"
#include "support/temp_dir.hpp"

// The built vl.exe: started with UTF-16 command lines, as Windows hands them to wmain, its
// manifest, its agent ended with it, and input from a mintty pipe.

namespace velmora {
namespace {

using testing::TempDir;
using windows::wide;

using testing::backslashed;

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
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VELMORA_DATA_DIR", wide(dir.path()).c_str()));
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
  const ScopedVariables variables({{L"PATH", wide(backslashed(dir.file("bin")))},
                                   {L"VELMORA_DATA_DIR", wide(backslashed(dir.path()))},
                                   {L"FAKE_HEARTBEAT", wide(heartbeat)}});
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
  const ScopedVariables variables({{L"VELMORA_DATA_DIR", wide(backslashed(dir.path()))}});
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
