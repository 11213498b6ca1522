// A stand-in for `codex login` on Windows, copied as codex.exe. It prints a marker, checks
// that it runs on a console of 30 rows and 100 columns (exit 4 otherwise), writes its
// CODEX_HOME to the file FAKE_RECORD names, then does what FAKE_MODE asks ("exit1": end with
// status 1, "hang": wait 30 seconds) and copies the file FAKE_AUTH names, when there is one, to
// auth.json in CODEX_HOME.

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
  return n == 0 || n >= 32768 ? std::wstring() : std::wstring(buffer, n);
}

std::string utf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

}  // namespace

int wmain() {
  std::fputs("codex-login-started\r\n", stdout);
  std::fflush(stdout);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 3;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns != 100 || rows != 30) {
    std::printf("console is %d x %d\r\n", rows, columns);
    return 4;
  }
  const std::wstring home = variable(L"CODEX_HOME");
  std::ofstream(std::filesystem::path(variable(L"FAKE_RECORD")), std::ios::binary)
      << utf8(home) << "\n";
  const std::wstring mode = variable(L"FAKE_MODE");
  if (mode == L"exit1") return 1;
  if (mode == L"hang") ::Sleep(30000);
  const std::filesystem::path auth = variable(L"FAKE_AUTH");
  std::error_code ignored;
  if (!auth.empty() && std::filesystem::is_regular_file(auth, ignored)) {
    std::filesystem::copy_file(auth, std::filesystem::path(home) / L"auth.json", ignored);
  }
  return 0;
}
