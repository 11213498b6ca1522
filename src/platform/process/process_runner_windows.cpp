#include "platform/base/environment.hpp"
#include "platform/base/windows_api.hpp"
#include "platform/console/console.hpp"
#include "platform/process/process.hpp"
#include "platform/process/windows/child_job_windows.hpp"
#include "platform/process/windows/environment_block_windows.hpp"
#include "platform/process/windows/windows_command_line.hpp"

namespace velmora {
namespace {

using windows::environment_block;
using windows::UniqueHandle;
using windows::wide;

/// Leaves Ctrl-C and Ctrl-Break to the child for as long as it lives: this process handles
/// them by doing nothing. A handler routine (unlike ignoring the signals outright) is not
/// inherited, so the child keeps the default reaction.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() { ::SetConsoleCtrlHandler(&ignore, TRUE); }
  ~IgnoreInterrupts() { ::SetConsoleCtrlHandler(&ignore, FALSE); }
  IgnoreInterrupts(const IgnoreInterrupts&) = delete;
  IgnoreInterrupts& operator=(const IgnoreInterrupts&) = delete;

 private:
  static BOOL WINAPI ignore(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
  }
};

/// This process's standard handle `which`, made inheritable so the child can use it.
HANDLE inheritable_standard_handle(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

/// Starts agents on Windows. There is no exec: both ways start the agent as a child, wait for
/// it with interrupts left to it, and pass its exit code through unchanged. The agent and what
/// it starts belong to a job object that ends them when this process ends, so no agent goes on
/// after a `vl` that was killed.
class WindowsProcessRunner final : public ProcessRunner {
 public:
  explicit WindowsProcessRunner(Console& console) : console_(console) {}
  Result<ExitStatus> replace(const LaunchRequest& request, const Environment& env) override {
    return run(request, env);
  }
  Result<ExitStatus> run(const LaunchRequest& request, const Environment& env) override;

 private:
  Console& console_;
};

Result<ExitStatus> WindowsProcessRunner::run(const LaunchRequest& request, const Environment& env) {
  (void)console_.flush_out();
  const std::wstring application = wide(request.path);
  std::wstring command_line = wide(windows_command_line(request.path, request.args));
  std::wstring block = environment_block(child_environment(request, env));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable_standard_handle(STD_INPUT_HANDLE);
  startup.hStdOutput = inheritable_standard_handle(STD_OUTPUT_HANDLE);
  startup.hStdError = inheritable_standard_handle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};

  IgnoreInterrupts ignore;
  UniqueHandle job = windows::kill_on_close_job();
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, block.data(), nullptr,
                        &startup, &started)) {
    return fail(CommandError::launch(request.path, windows::last_error()));
  }
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  windows::start_in_job(job, process.get(), thread.get());
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return fail(CommandError::io(windows::last_error()));
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    return fail(CommandError::io(windows::last_error()));
  }
  return static_cast<ExitStatus>(code);
}

}  // namespace

std::unique_ptr<ProcessRunner> native_process_runner(Console& console) {
  return std::make_unique<WindowsProcessRunner>(console);
}

}  // namespace velmora
