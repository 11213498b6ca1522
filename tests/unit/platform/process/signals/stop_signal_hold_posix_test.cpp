#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/process/signals/stop_signal_hold.hpp"

namespace velmora {
namespace {

/// What a child that met a stop signal inside a hold did: whether it was still running after
/// the signal (it wrote 'a' while held) and after the hold ended ('b'), and how it ended.
struct Outcome {
  std::string progress;
  int ended_by_signal = 0;  ///< the signal that ended it; 0 when it exited
  int exit_code = -1;
};

/// Runs `body` in a child process with the write end of a pipe for its progress marks.
template <class Body>
Outcome in_child(Body body) {
  int marks[2];
  EXPECT_EQ(::pipe(marks), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(marks[0]);
    ::alarm(10);  // never outlives the test
    body(marks[1]);
    ::_exit(0);
  }
  ::close(marks[1]);
  Outcome outcome;
  char buffer[16];
  for (ssize_t n; (n = ::read(marks[0], buffer, sizeof buffer)) > 0;)
    outcome.progress.append(buffer, static_cast<std::size_t>(n));
  ::close(marks[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) outcome.ended_by_signal = WTERMSIG(status);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

void mark(int fd, char c) { (void)!::write(fd, &c, 1); }

TEST(StopSignalHold, EachStopSignalWaitsForTheHoldThenEndsTheProgramAsItWouldHave) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const Outcome outcome = in_child([signal](int marks) {
      ::signal(signal, SIG_DFL);
      {
        const StopSignalHold hold;
        ::kill(::getpid(), signal);
        ::kill(::getpid(), signal == SIGINT ? SIGTERM : SIGINT);  // only the first one counts
        mark(marks, 'a');
      }
      mark(marks, 'b');
    });
    EXPECT_EQ(outcome.progress, "a") << strsignal(signal);
    EXPECT_EQ(outcome.ended_by_signal, signal) << strsignal(signal);
  }
}

TEST(StopSignalHold, InnerHoldsLeaveTheSignalToTheOuterOne) {
  const Outcome outcome = in_child([](int marks) {
    ::signal(SIGTERM, SIG_DFL);
    const StopSignalHold outer;
    {
      const StopSignalHold inner;
      ::kill(::getpid(), SIGTERM);
    }
    mark(marks, 'a');  // the inner hold ended: still alive
  });
  EXPECT_EQ(outcome.progress, "a");
  EXPECT_EQ(outcome.ended_by_signal, SIGTERM);
}

TEST(StopSignalHold, WhatWasIgnoredOrCaughtBeforeStaysSo) {
  static volatile sig_atomic_t caught = 0;
  const Outcome outcome = in_child([](int marks) {
    ::signal(SIGHUP, SIG_IGN);  // as under nohup
    ::signal(SIGINT, [](int) { caught = 1; });
    {
      const StopSignalHold hold;
      ::kill(::getpid(), SIGHUP);
    }
    {
      const StopSignalHold hold;
      ::kill(::getpid(), SIGINT);
    }
    mark(marks, caught == 1 ? 'c' : 'n');
    // After the holds the handling before is back: a SIGHUP is still ignored.
    ::kill(::getpid(), SIGHUP);
    mark(marks, 'b');
  });
  EXPECT_EQ(outcome.progress, "cb");
  EXPECT_EQ(outcome.exit_code, 0);
}

TEST(StopSignalHold, WithoutASignalTheProgramGoesOn) {
  const Outcome outcome = in_child([](int marks) {
    { const StopSignalHold hold; }
    mark(marks, 'b');
  });
  EXPECT_EQ(outcome.progress, "b");
  EXPECT_EQ(outcome.exit_code, 0);
}

}  // namespace
}  // namespace velmora
