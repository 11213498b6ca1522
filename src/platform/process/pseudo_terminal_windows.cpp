#include <fmt/format.h>

#include <atomic>
#include <cstring>

#include "platform/base/command_error.hpp"
#include "platform/base/environment.hpp"
#include "platform/base/random.hpp"
#include "platform/base/windows_api.hpp"
#include "platform/files/files.hpp"
#include "platform/process/pseudo_terminal.hpp"
#include "platform/process/search_path.hpp"
#include "platform/process/windows/child_job_windows.hpp"
#include "platform/process/windows/environment_block_windows.hpp"
#include "platform/process/windows/windows_command_line.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

using windows::UniqueHandle;
using windows::wide;

/// The event the console's control handler sets while a pseudo-console with a program is open
/// (null otherwise). A handler routine can reach nothing else.
std::atomic<HANDLE> interrupt_event{nullptr};

/// How long the handler holds a closing console, a logoff or a shutdown: the system ends the
/// process when the handler returns, or after 5 seconds regardless.
constexpr DWORD kEndingGraceMs = 4500;

/// Ctrl-C and Ctrl-Break, and the closing of the console, the user's logoff and the system's
/// shutdown, all end the program the same way: the waiting thread ends its job and returns,
/// and its caller removes what was made for the program. For the last three the handler then
/// holds this process until the main thread's own exit ends it (and this thread with it).
BOOL WINAPI on_interrupt(DWORD event) {
  const bool ending =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (!ending && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (const HANDLE handle = interrupt_event.load()) ::SetEvent(handle);
  if (ending) ::Sleep(kEndingGraceMs);
  return TRUE;
}

/// Sets `interrupt_event` to `event` and installs the handler for the owner's life.
class InterruptHandler {
 public:
  explicit InterruptHandler(HANDLE event) {
    interrupt_event.store(event);
    ::SetConsoleCtrlHandler(&on_interrupt, TRUE);
  }
  ~InterruptHandler() {
    ::SetConsoleCtrlHandler(&on_interrupt, FALSE);
    interrupt_event.store(nullptr);
  }
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;
};

std::string os_text(DWORD error) { return CommandError::io(static_cast<int>(error)).text(); }
std::string last_error_text() { return os_text(::GetLastError()); }

/// The value of `name` in `env` (names compared without regard to case).
std::optional<std::string> env_value(const TerminalCommand& command, std::string_view name) {
  for (const auto& [key, value] : command.env) {
    if (environment_names_equal(key, name)) return value;
  }
  return std::nullopt;
}

/// True when `path` is an existing file (not a directory), after following links.
bool is_file(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

/// The file extension of `path` in lower case, with its dot ("" when it has none).
std::string extension_of(std::string_view path) {
  const auto dot = path.find_last_of(".\\/");
  if (dot == std::string_view::npos || path[dot] != '.') return {};
  return ascii_lower(path.substr(dot));
}

/// The program the shell would run for `program`: a name with a directory part as it is, else
/// the first match along `PATH`; a name without an extension takes each of `PATHEXT` in turn
/// (npm installs its programs as ".cmd" files beside the bare scripts).
std::optional<std::string> find_program(const TerminalCommand& command) {
  std::vector<std::string> names;
  if (extension_of(command.program).empty()) {
    const std::string extensions = env_value(command, "PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    for (const auto& extension : windows_search_directories(extensions)) {
      if (!extension.empty()) names.push_back(command.program + ascii_lower(extension));
    }
  } else {
    names.push_back(command.program);
  }
  if (command.program.find_first_of("\\/:") != std::string::npos) {
    for (const auto& name : names) {
      if (is_file(name)) return name;
    }
    return std::nullopt;
  }
  for (auto& directory : windows_search_directories(env_value(command, "PATH").value_or(""))) {
    if (directory.empty()) continue;
    for (const auto& name : names) {
      std::string candidate = windows_join(directory, name);
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

/// The application and command line that start `path` with `args`. A batch file runs in the
/// command interpreter, which gives some characters a meaning of their own: arguments holding
/// one are refused rather than passed on changed.
std::expected<std::pair<std::wstring, std::wstring>, std::string> start_line(
    const TerminalCommand& command, const std::string& path) {
  const std::string extension = extension_of(path);
  if (extension != ".bat" && extension != ".cmd") {
    return std::pair{wide(path), wide(windows_command_line(path, command.args))};
  }
  for (const auto& arg : command.args) {
    if (arg.find_first_of("\"%!^&|<>()\r\n") != std::string::npos) {
      return std::unexpected(os_text(ERROR_BAD_ARGUMENTS));
    }
  }
  // Inside quotes the interpreter still expands %NAME% (and !NAME! where delayed expansion is
  // on by default): a path holding either would be started as some other path.
  if (path.find_first_of("%!") != std::string::npos) {
    return std::unexpected(fmt::format(
        "the folder {} holds % or !, which the command interpreter would expand; install codex "
        "in another folder",
        parent_directory(path)));
  }
  std::string shell = env_value(command, "ComSpec").value_or("");
  if (shell.empty()) shell = "C:\\Windows\\System32\\cmd.exe";
  // /s: the interpreter takes the text between the outer quotes as it is; /v:off: no delayed
  // expansion, whatever the registry says.
  std::string line = "cmd.exe /d /v:off /s /c \"\"";
  line += path;
  line += '"';
  for (const auto& arg : command.args) {
    line += ' ';
    line += quote_windows_argument(arg);
  }
  line += '"';
  return std::pair{wide(shell), wide(line)};
}

/// Reads the pseudo-console's output pipe with overlapped calls, so that a read also ends
/// when the terminal is closed (Wine keeps the pipe open after the console is closed). The
/// console writes UTF-8 in pieces of its own choosing: a character cut off at the end of one
/// read is held back and handed out whole with the next.
class WindowsReader final : public TerminalReader {
 public:
  WindowsReader(UniqueHandle pipe, UniqueHandle stop, UniqueHandle done)
      : pipe_(std::move(pipe)), stop_(std::move(stop)), done_(std::move(done)) {}

  std::optional<std::size_t> read(char* buffer, std::size_t size) override {
    if (size <= held_.size()) {
      std::memcpy(buffer, held_.data(), size);
      held_.erase(0, size);
      return size;
    }
    for (;;) {
      const std::size_t held = held_.size();
      std::memcpy(buffer, held_.data(), held);
      held_.clear();
      const auto n = read_pipe(buffer + held, size - held);
      if (!n) return n;
      // At the end, what was held back goes out as it is.
      if (*n == 0) return held;
      const std::size_t total = held + *n;
      const std::size_t whole = utf8_whole_prefix(std::string_view(buffer, total));
      held_.assign(buffer + whole, total - whole);
      if (whole > 0) return whole;
    }
  }

 private:
  std::optional<std::size_t> read_pipe(char* buffer, std::size_t size) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    OVERLAPPED overlapped{};
    overlapped.hEvent = done_.get();
    DWORD n = 0;
    if (::ReadFile(pipe_.get(), buffer, wanted, &n, &overlapped)) return n;
    DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      const HANDLE events[] = {done_.get(), stop_.get()};
      if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe_.get(), &overlapped);
      }
      if (::GetOverlappedResult(pipe_.get(), &overlapped, &n, TRUE)) return n;
      error = ::GetLastError();
    }
    // The pseudo-console has gone, or the terminal was closed with nothing left to read.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_OPERATION_ABORTED) return 0;
    return std::nullopt;
  }

  UniqueHandle pipe_;
  UniqueHandle stop_;
  UniqueHandle done_;
  std::string held_;  ///< the start of a character the last read cut off
};

/// A duplicate of `handle` for this process.
UniqueHandle duplicate(HANDLE handle) {
  HANDLE copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  return UniqueHandle(copy);
}

/// Owns a pseudo-console.
class ConsoleHandle {
 public:
  explicit ConsoleHandle(HPCON console = nullptr) : console_(console) {}
  ConsoleHandle(const ConsoleHandle&) = delete;
  ConsoleHandle& operator=(const ConsoleHandle&) = delete;
  ~ConsoleHandle() { reset(); }
  HPCON get() const { return console_; }
  void reset() {
    if (console_ != nullptr) ::ClosePseudoConsole(console_);
    console_ = nullptr;
  }

 private:
  HPCON console_;
};

/// A program on a pseudo-console (ConPTY). The program and everything it starts belong to one
/// job object, so an interrupt, or an owner that goes away without waiting, ends them all. From
/// the opening of the console to its end, an interrupt or the end of the session is noted and
/// ends the program once it is waited for.
class WindowsPseudoTerminal final : public PseudoTerminal {
 public:
  WindowsPseudoTerminal(HPCON console, UniqueHandle input, UniqueHandle output, UniqueHandle stop,
                        UniqueHandle interrupted)
      : console_(console),
        input_(std::move(input)),
        output_(std::move(output)),
        stop_(std::move(stop)),
        interrupted_(std::move(interrupted)),
        handler_(interrupted_.get()) {}

  ~WindowsPseudoTerminal() override {
    // Only reached with a live program on a path where it was not waited for: end it.
    if (process_ && !(job_ && ::TerminateJobObject(job_.get(), 1))) {
      ::TerminateProcess(process_.get(), 1);
    }
    close();
  }

  std::expected<void, std::string> spawn(const TerminalCommand& command) override {
    const auto path = find_program(command);
    if (!path) return std::unexpected(os_text(ERROR_FILE_NOT_FOUND));
    auto line = start_line(command, *path);
    if (!line) return std::unexpected(line.error());
    auto& [application, command_line] = *line;
    std::vector<std::string> entries;
    for (const auto& [name, value] : command.env) entries.push_back(name + "=" + value);
    std::wstring block = windows::environment_block(entries);

    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
      return std::unexpected(last_error_text());
    }
    struct ListOwner {
      LPPROC_THREAD_ATTRIBUTE_LIST list;
      ~ListOwner() { ::DeleteProcThreadAttributeList(list); }
    } owner{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE,
                                     console_.get(), sizeof(HPCON), nullptr, nullptr)) {
      return std::unexpected(last_error_text());
    }

    UniqueHandle job = windows::kill_on_close_job();

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    // No standard handles of this process: without the flag a child takes them whenever they
    // are redirected (`echo y | vl add codex`), and its output never reaches the console.
    // Wine gives a child started so no handles at all instead of the pseudo-console's, so there
    // the child takes its own as before.
    if (!windows::running_under_wine()) {
      startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      startup.StartupInfo.hStdInput = nullptr;
      startup.StartupInfo.hStdOutput = nullptr;
      startup.StartupInfo.hStdError = nullptr;
    }
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(
            application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
            EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
            block.data(), nullptr, &startup.StartupInfo, &started)) {
      return std::unexpected(last_error_text());
    }
    UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    // Without a job (a system that refuses nesting) the program still runs; only what it
    // starts is then left alone by an interrupt.
    windows::start_in_job(job, process.get(), thread.get());
    job_ = std::move(job);
    process_ = std::move(process);
    return {};
  }

  std::expected<std::unique_ptr<TerminalReader>, std::string> reader() override {
    UniqueHandle pipe = duplicate(output_.get());
    UniqueHandle stop = duplicate(stop_.get());
    UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pipe || !stop || !done) return std::unexpected(last_error_text());
    return std::make_unique<WindowsReader>(std::move(pipe), std::move(stop), std::move(done));
  }

  std::expected<TerminalExit, std::string> wait() override {
    if (!process_) return std::unexpected(os_text(ERROR_INVALID_HANDLE));
    bool interrupted = false;
    std::expected<TerminalExit, std::string> outcome = std::unexpected(std::string());
    for (;;) {
      const HANDLE events[] = {process_.get(), interrupted_.get()};
      const DWORD count = interrupted ? 1 : 2;
      const DWORD woken = ::WaitForMultipleObjects(count, events, FALSE, INFINITE);
      if (woken == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (!::GetExitCodeProcess(process_.get(), &code)) {
          outcome = std::unexpected(last_error_text());
        } else {
          outcome = TerminalExit{code, std::nullopt, interrupted};
        }
        process_.reset();
        break;
      }
      if (woken == WAIT_OBJECT_0 + 1) {
        interrupted = true;
        if (!job_ || !::TerminateJobObject(job_.get(), STATUS_CONTROL_C_EXIT)) {
          ::TerminateProcess(process_.get(), STATUS_CONTROL_C_EXIT);
        }
        continue;
      }
      outcome = std::unexpected(last_error_text());
      break;
    }

    return outcome;
  }

  void close() override {
    // The console first, while readers still drain its output: closing it may wait for that.
    console_.reset();
    input_.reset();
    if (stop_) ::SetEvent(stop_.get());
  }

 private:
  ConsoleHandle console_;
  UniqueHandle input_;        ///< the writing end of the console's input, never written
  UniqueHandle output_;       ///< the reading end of the console's output (overlapped)
  UniqueHandle stop_;         ///< set when the terminal is closed
  UniqueHandle interrupted_;  ///< set by the control handler
  InterruptHandler handler_;
  UniqueHandle job_;
  UniqueHandle process_;
};

}  // namespace

std::expected<std::unique_ptr<PseudoTerminal>, std::string> PseudoTerminal::open(
    std::uint16_t rows, std::uint16_t columns) {
  // The output pipe is a named pipe, since only those can be read with overlapped calls; its
  // name is unique to this process and its one instance is taken at once.
  const std::wstring name =
      wide("\\\\.\\pipe\\velmora-terminal-" + std::to_string(::GetCurrentProcessId()) + "-" +
           random_alphanumeric(12));
  UniqueHandle output_read(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      nullptr));
  if (!output_read) return std::unexpected(last_error_text());
  const UniqueHandle output_write(
      ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!output_write) return std::unexpected(last_error_text());
  HANDLE input_read_raw = nullptr;
  HANDLE input_write_raw = nullptr;
  if (!::CreatePipe(&input_read_raw, &input_write_raw, nullptr, 0)) {
    return std::unexpected(last_error_text());
  }
  const UniqueHandle input_read(input_read_raw);
  UniqueHandle input_write(input_write_raw);
  UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return std::unexpected(last_error_text());
  UniqueHandle interrupted(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!interrupted) return std::unexpected(last_error_text());

  HPCON console = nullptr;
  const COORD size{static_cast<SHORT>(columns), static_cast<SHORT>(rows)};
  const HRESULT created =
      ::CreatePseudoConsole(size, input_read.get(), output_write.get(), 0, &console);
  if (FAILED(created)) return std::unexpected(os_text(static_cast<DWORD>(created)));
  // The console holds its own copies of its ends of the pipes.
  return std::make_unique<WindowsPseudoTerminal>(console, std::move(input_write),
                                                 std::move(output_read), std::move(stop),
                                                 std::move(interrupted));
}

}  // namespace velmora
