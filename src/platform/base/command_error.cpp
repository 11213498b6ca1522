#include "platform/base/command_error.hpp"

#include "platform/base/unicode/utf8.hpp"

namespace velmora {

CommandError CommandError::message(std::string text) {
  return CommandError(Kind::Message, std::move(text));
}

CommandError CommandError::launch(std::string path, int os_error) {
  // The path may hold bytes that are not UTF-8, hence the lossy conversion before it joins the
  // message.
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
  // Prefixing the finished text keeps the Io kind and the error number at the end.
  error.text_ = std::string(context) + ": " + error.text_;
  return error;
}

CommandError CommandError::io_text(std::string description) {
  return CommandError(Kind::Io, std::move(description));
}

}  // namespace velmora
