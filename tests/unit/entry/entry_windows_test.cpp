#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/windows_api.hpp"
#include "support/temp_dir.hpp"

// The built vl.exe started with UTF-16 command lines, as Windows hands them to wmain.

namespace velmora {
namespace {

using testing::TempDir;
using windows::wide;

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

}  // namespace
}  // namespace velmora
