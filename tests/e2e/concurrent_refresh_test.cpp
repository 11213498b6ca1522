// Several commands at once against a provider that rotates refresh tokens and refuses a used
// one: every command must get a refresh of its own, and the stored token must stay usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "support/devserver.hpp"
#include "support/fake_agent.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::DevServer;
using testing::FakeAgents;
using testing::ProcessResult;
using testing::TempDir;

/// A machine signed in to a stand-in service whose provider rotates refresh tokens.
struct RotatingMachine {
  DevServer server{{"--rotate-refresh-tokens"}};
  TempDir data;
  FakeAgents agents;
  std::map<std::string, std::string> env{{"VELMORA_DATA_DIR", data.path()},
                                         {"PATH", agents.path()}};

  RotatingMachine() {
    agents.install("codex");
    const auto login = vl({"login", "--server", server.url(), "--code", "demo"});
    EXPECT_EQ(login.status, 0) << login.err;
    server.clear_requests();
  }
  ProcessResult vl(std::vector<std::string> args) const { return testing::run_vl(args, env); }
  std::future<ProcessResult> start(std::vector<std::string> args) const {
    return std::async(std::launch::async, [this, args] { return vl(args); });
  }
  /// The provider refreshes served since the sign-in. Each command makes exactly one: a second
  /// would mean it first refreshed with a token read before it held the lock, which another
  /// command had already used, and was refused.
  long refreshes() {
    const auto served = server.requests();
    return std::count(served.begin(), served.end(), "POST /stack/api/v1/auth/oauth/token");
  }
  /// The stored refresh token is the provider's newest: one more command can refresh with it.
  void expect_sign_in_kept() const {
    const auto after = vl({"org", "list"});
    EXPECT_EQ(after.status, 0) << after.err;
  }
};

TEST(ConcurrentRefresh, CommandsStartedTogetherAllSucceed) {
  for (const int count : {2, 6}) {
    RotatingMachine m;
    m.server.expire_route_tokens();  // every `vl codex` renews its route session as well
    std::vector<std::future<ProcessResult>> runs;
    for (int i = 0; i < count; ++i) {
      runs.push_back(m.start(i % 2 == 0 ? std::vector<std::string>{"org", "list"}
                                        : std::vector<std::string>{"codex", "exec", "hi"}));
    }
    for (auto& run : runs) {
      const auto result = run.get();
      EXPECT_EQ(result.status, 0) << count << " at once: " << result.err;
    }
    // Every `vl org list` refreshes; a `vl codex` that starts after another one has renewed finds
    // a valid route token and needs no refresh. None refreshes twice, as one that refreshed with a
    // record read before it held the lock would (refused, then retried with the stored token).
    const int org_lists = (count + 1) / 2;
    EXPECT_LE(m.refreshes(), count) << "at most one refresh per command, " << count << " at once";
    EXPECT_GE(m.refreshes(), org_lists + 1) << count << " at once";
    m.expect_sign_in_kept();
  }
}

TEST(ConcurrentRefresh, RouteSessionSavedLateKeepsTheNewerRefreshToken) {
  RotatingMachine m;
  m.server.expire_route_tokens();
  // The renewal's route-session request is held while another command refreshes.
  m.server.inject("POST", "/api/velmora/session", 0, "", 1, 1500);
  auto codex = m.start({"codex", "exec", "hi"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto session_requested = [&] {
    for (const auto& line : m.server.requests()) {
      if (line == "POST /api/velmora/session") return true;
    }
    return false;
  };
  while (!session_requested() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(session_requested());
  const auto other = m.vl({"org", "list"});
  EXPECT_EQ(other.status, 0) << other.err;
  const auto held = codex.get();
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(m.refreshes(), 2) << "one refresh per command";
  m.expect_sign_in_kept();
}

// A renewal (the provider refresh, the public configuration and the new route session) reads
// config.json once for the command and once under the lock, and replaces it once.
TEST(ConcurrentRefresh, ARenewalReadsTheRecordTwiceAndWritesItOnce) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  RotatingMachine m;
  m.server.expire_route_tokens();
  TempDir trace;
  const std::string calls = trace.path() + "/calls";
  testing::ProcessOptions options;
  options.args = {"-f",
                  "-qq",
                  "-e",
                  "trace=openat,rename,renameat,renameat2",
                  "-o",
                  calls,
                  testing::vl_path(),
                  "codex",
                  "exec",
                  "hi"};
  options.env = m.env;
  const auto result = testing::run_process("/usr/bin/strace", options);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(m.refreshes(), 1);
  int reads = 0;
  int writes = 0;
  std::istringstream lines(testing::read_file(calls));
  for (std::string line; std::getline(lines, line);) {
    // The record is opened and replaced relative to the open data folder: `openat(3,
    // "config.json", ...)`, `renameat(3, ".tmp...", 3, "config.json")`.
    if (line.find("config.json\"") == std::string::npos) continue;
    if (line.find("rename") != std::string::npos || line.find("O_WRONLY") != std::string::npos) {
      ++writes;
    } else if (line.find("openat(") != std::string::npos &&
               line.find("= -1") == std::string::npos) {
      ++reads;
    }
  }
  EXPECT_EQ(reads, 2) << testing::read_file(calls);
  EXPECT_EQ(writes, 1) << testing::read_file(calls);
}

}  // namespace
}  // namespace velmora
