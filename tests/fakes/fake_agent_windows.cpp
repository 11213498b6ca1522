// A stand-in agent for Windows end-to-end tests. Copied under an agent's name (codex.exe,
// opencode.exe, pi.exe), it writes what it was started with to "{name}.record" beside itself
// (JSON: "args" and "env") and ends with the status written in "{name}.status" (0 without one).
// With FAKE_HEARTBEAT set it first adds a byte to the file that variable names every 50 ms for
// up to 30 seconds, so a test can see whether it still runs.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/base/unicode/wide_text.hpp"

namespace {

std::string utf8(std::wstring_view text) {
  return velmora::wtf8_from_utf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  const std::filesystem::path self(std::wstring(own, length));
  const std::filesystem::path base = self.parent_path() / self.stem();

  nlohmann::json record = {{"args", nlohmann::json::array()}, {"env", nlohmann::json::object()}};
  for (int i = 1; i < argc; ++i) record["args"].push_back(utf8(argv[i]));
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';) {
    const std::wstring_view text(entry);
    entry += text.size() + 1;
    const auto equals = text.find(L'=', 1);
    if (equals == std::wstring_view::npos) continue;
    record["env"][utf8(text.substr(0, equals))] = utf8(text.substr(equals + 1));
  }
  ::FreeEnvironmentStringsW(block);
  std::ofstream(std::filesystem::path(base.wstring() + L".record"), std::ios::binary)
      << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  wchar_t heartbeat[32768];
  const DWORD heartbeat_length = ::GetEnvironmentVariableW(L"FAKE_HEARTBEAT", heartbeat, 32768);
  if (heartbeat_length > 0 && heartbeat_length < 32768) {
    const std::filesystem::path beats(std::wstring(heartbeat, heartbeat_length));
    for (int beat = 0; beat < 600; ++beat) {
      std::ofstream(beats, std::ios::binary | std::ios::app) << '.';
      ::Sleep(50);
    }
  }

  std::ifstream status_file(std::filesystem::path(base.wstring() + L".status"));
  int status = 0;
  status_file >> status;
  return status;
}
