#include "platform/process/windows/child_job_windows.hpp"

namespace velmora::windows {

UniqueHandle kill_on_close_job() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // A program that asks to leave the job explicitly may (CREATE_BREAKAWAY_FROM_JOB); all
  // others stay in it.
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    job.reset();
  }
  return job;
}

void start_in_job(UniqueHandle& job, HANDLE process, HANDLE thread) {
  if (job && !::AssignProcessToJobObject(job.get(), process)) job.reset();
  ::ResumeThread(thread);
}

}  // namespace velmora::windows
