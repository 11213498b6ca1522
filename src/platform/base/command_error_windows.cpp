#include "platform/base/command_error.hpp"
#include "platform/base/system_message.hpp"
#include "platform/base/windows_api.hpp"

namespace velmora {

std::string os_error_text(int os_error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(os_error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Unknown error " + std::to_string(os_error);
  std::wstring text(buffer, length);
  ::LocalFree(buffer);
  // The system's messages end with a line break (and often a full stop before it).
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  // Read without its inserts ("%1 is not a valid application."): none is known here.
  return without_message_inserts(windows::narrow(text));
}

}  // namespace velmora
