#pragma once

// Shared by the Windows files that start children (agents, and the pseudo-console's program):
// the job object that ties a child, and everything it starts, to this process's life.

#include "platform/base/windows_api.hpp"

namespace velmora::windows {

/// A job object whose processes all end when its last handle closes: when this process ends,
/// however it ends (a kill from the task manager included), the system closes the handle and
/// so ends the child. Nothing when the system refuses one.
UniqueHandle kill_on_close_job();

/// Puts the suspended process `process` in `job` and lets its first thread `thread` run; the
/// job is dropped (reset) when the system refuses the assignment (a system without nested
/// jobs), and the process runs all the same.
void start_in_job(UniqueHandle& job, HANDLE process, HANDLE thread);

}  // namespace velmora::windows
