/*
 * Builds command errors from plain text or errno values. The system's wording is looked up when
 * the error is created, and the number is kept only inside the text.
 */
#include "platform/command_error.hpp"

#include <cstring>

#include "platform/text.hpp"

namespace velmora {

std::string os_error_text(int os_error) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* text = strerror_r(os_error, buffer, sizeof buffer);
  // Returning copies the message into a string, so it no longer depends on the local buffer.
  return text;
}

CommandError CommandError::message(std::string text) {
  return CommandError(Kind::Message, std::move(text));
}

CommandError CommandError::launch(std::string path, int os_error) {
  // The path is converted first because a POSIX path need not be valid UTF-8.
  std::string text = "could not start " + to_utf8_lossy(path) + ": " + os_error_text(os_error) +
                     " (os error " + std::to_string(os_error) + ")";
  return CommandError(Kind::Launch, std::move(text));
}

CommandError CommandError::io(int os_error) {
  return CommandError(Kind::Io,
                      os_error_text(os_error) + " (os error " + std::to_string(os_error) + ")");
}

CommandError CommandError::io(std::string_view context, int os_error) {
  CommandError error = io(os_error);
  // The one-argument overload has already added the number, so only the context goes in front.
  error.text_ = std::string(context) + ": " + error.text_;
  return error;
}

CommandError CommandError::io_text(std::string description) {
  return CommandError(Kind::Io, std::move(description));
}

}  // namespace velmora
