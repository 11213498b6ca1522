#pragma once

// The error type `CommandError` and `Result<T>`.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

/// The one error of every command handler and of everything they call. It knows how to print
/// itself as the single line that follows "vl: ".
class CommandError {
 public:
  enum class Kind { Message, Launch, Io };

  /// A one-line message, printed as it is.
  static CommandError message(std::string text);
  /// A program at `path` could not be started; `os_error` is the errno value.
  static CommandError launch(std::string path, int os_error);
  /// An operating-system error, printed as "{strerror} (os error {n})".
  static CommandError io(int os_error);
  /// An operating-system error with a leading description, such as the file it concerns:
  /// "{context}: {strerror} (os error {n})".
  static CommandError io(std::string_view context, int os_error);
  /// An input/output error that carries its own description rather than an OS code.
  static CommandError io_text(std::string description);

  Kind kind() const { return kind_; }
  /// The line printed after "vl: ".
  const std::string& text() const { return text_; }

 private:
  CommandError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

/// A value of type `T` or the `CommandError` that kept it from being made. It is a
/// `std::expected` that the compiler will not let a caller drop unread: a failed save or write
/// that nobody looks at is a fault that shows nowhere else.
template <class T>
class [[nodiscard]] Result : public std::expected<T, CommandError> {
  using Base = std::expected<T, CommandError>;

 public:
  using Base::Base;
  /// A plain `std::expected` of the same kind.
  Result(Base base) : Base(std::move(base)) {}  // NOLINT(google-explicit-constructor)
  Result() = default;
};

/// Shorthand for returning an error from a function that returns a `Result`.
inline std::unexpected<CommandError> fail(std::string message) {
  return std::unexpected(CommandError::message(std::move(message)));
}
inline std::unexpected<CommandError> fail(CommandError error) {
  return std::unexpected(std::move(error));
}

/// The process exit status a handler asks for (passed through unchanged).
using ExitStatus = std::uint32_t;

/// The text of the operating system's message for `os_error` (an errno value on POSIX, a
/// GetLastError code on Windows).
std::string os_error_text(int os_error);

}  // namespace velmora
