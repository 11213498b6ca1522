// Several commands at once against a provider that rotates refresh tokens and refuses a used
// one: every command must get a refresh of its own, and the stored token must stay usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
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

/// What one command did to `config.json`, its lock and the network, read from an strace log.
struct TraceCounts {
  int reads_before_lock = 0;  ///< config.json opened for reading before the lock was taken
  int reads_under_lock = 0;   ///< ... and after
  int locks = 0;              ///< config.lock taken
  int saves = 0;              ///< a temporary file renamed over config.json
  int unsynced_saves = 0;     ///< ... without an fsync of the temporary file before
  int written_in_place = 0;   ///< config.json opened for writing
  std::map<std::string, int> connections;  ///< loopback connections by port
};

/// The `n`th quoted string of `line`, or "".
std::string quoted(const std::string& line, int n) {
  std::size_t at = 0;
  for (int i = 0; i <= n; ++i) {
    const auto open = line.find('"', at);
    if (open == std::string::npos) return {};
    const auto close = line.find('"', open + 1);
    if (close == std::string::npos) return {};
    if (i == n) return line.substr(open + 1, close - open - 1);
    at = close + 1;
  }
  return {};
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The return value of a finished call ("fsync(5)   = 0"), or -1.
long result_of(const std::string& line) {
  const auto close = line.rfind(')');
  const auto at = line.rfind(" = ");
  if (close == std::string::npos || at == std::string::npos || at < close) return -1;
  return std::strtol(line.c_str() + at + 3, nullptr, 10);
}

/// The first argument of a call taking a descriptor first ("fsync(5)").
long first_fd(const std::string& line) {
  const auto open = line.find('(');
  return open == std::string::npos ? -1 : std::strtol(line.c_str() + open + 1, nullptr, 10);
}

TraceCounts count_trace(const std::string& log) {
  TraceCounts counts;
  bool locked = false;
  long lock_fd = -1;
  std::map<long, std::string> temporary_of_fd;
  std::map<std::string, bool> synced;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    // The process id, padded by strace to a width of five.
    line.erase(0, line.find_first_not_of(' ', space));
    const std::string call = line.substr(0, line.find('('));
    if (call == "connect" && line.find("127.0.0.1") != std::string::npos) {
      const auto port = line.find("htons(");
      if (port != std::string::npos) {
        ++counts.connections[line.substr(port + 6, line.find(')', port) - port - 6)];
      }
    } else if (call == "openat") {
      const std::string name = base_name(quoted(line, 0));
      const long fd = result_of(line);
      if (fd < 0) continue;
      if (name == "config.json") {
        if (line.find("O_WRONLY") != std::string::npos ||
            line.find("O_RDWR") != std::string::npos) {
          ++counts.written_in_place;
        } else {
          ++(locked ? counts.reads_under_lock : counts.reads_before_lock);
        }
      } else if (name == "config.lock") {
        lock_fd = fd;
      } else if (name.starts_with(".tmp") && line.find("O_CREAT") != std::string::npos) {
        temporary_of_fd[fd] = name;
        synced[name] = false;
      }
    } else if (call == "flock") {
      if (first_fd(line) == lock_fd && line.find("LOCK_EX") != std::string::npos &&
          result_of(line) == 0) {
        ++counts.locks;
        locked = true;
      }
    } else if (call == "fsync" || call == "fdatasync") {
      const auto found = temporary_of_fd.find(first_fd(line));
      if (found != temporary_of_fd.end() && result_of(line) == 0) synced[found->second] = true;
    } else if (call == "close") {
      temporary_of_fd.erase(first_fd(line));
    } else if (call.starts_with("rename")) {
      if (line.find("config.json\"") == std::string::npos || result_of(line) != 0) continue;
      ++counts.saves;
      if (!synced[base_name(quoted(line, 0))]) ++counts.unsynced_saves;
    }
  }
  return counts;
}

// Each command reads config.json at most once before the lock and once under it, takes the lock
// at most once, opens one connection to the stand-in (two for the account list, whose validation
// overlaps it), and saves only by renaming a temporary file that was flushed to disk first.
TEST(ConcurrentRefresh, EachCommandReadsOnceLocksOnceAndSavesDurably) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  const struct {
    std::vector<std::string> command;
    bool renewal;  ///< the route token was expired first
    int reads_under_lock, locks, saves;
    int connections;  ///< to the stand-in; -1 when not counted
  } cases[] = {
      {{"codex", "exec", "hi"}, false, 0, 0, 0, 1},
      {{"accounts"}, false, 0, 0, 0, 2},
      {{"org", "list"}, false, 1, 1, 1, 1},
      {{"org", "switch", "Platform"}, false, 1, 1, 2, 1},
      {{"logout"}, false, 1, 1, 1, 1},
      {{"codex", "exec", "hi"}, true, 1, 1, 2, 1},
      {{"accounts"}, true, 1, 1, 2, 2},
      {{"login", "--code", "demo"}, false, 0, 1, 1, 1},
      // The browser that confirms the OpenCode authorization is traced too: its connections are
      // not counted.
      {{"add", "opencode"}, false, 1, 1, 1, -1},
  };
  for (const auto& c : cases) {
    RotatingMachine m;
    if (c.renewal) m.server.expire_route_tokens();
    std::vector<std::string> command = c.command;
    if (command.front() == "login")
      command.insert(command.begin() + 1, {"--server", m.server.url()});
    TempDir trace;
    const std::string calls = trace.path() + "/calls";
    testing::ProcessOptions options;
    options.args = {"-f",
                    "-qq",
                    "-e",
                    "trace=openat,close,flock,fsync,fdatasync,rename,renameat,renameat2,connect",
                    "-o",
                    calls,
                    testing::vl_path()};
    options.args.insert(options.args.end(), command.begin(), command.end());
    options.env = m.env;
    options.env["BROWSER"] = std::string(VELMORA_SOURCE_DIR) + "/scripts/browser";
    options.env["VELMORA_OPENCODE_URL"] = m.server.url() + "/opencode";
    // The leak checker of the sanitizer builds cannot run under ptrace.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    const auto result = testing::run_process("/usr/bin/strace", options);
    const std::string what = c.command.front() + (c.command.size() > 1 ? " " + c.command[1] : "") +
                             (c.renewal ? " (renewal)" : "");
    ASSERT_EQ(result.status, 0) << what << ": " << result.err;
    TraceCounts counts = count_trace(testing::read_file(calls));
    const std::string port = m.server.url().substr(m.server.url().rfind(':') + 1);
    std::cout << what << ": config.json read " << counts.reads_before_lock << "+"
              << counts.reads_under_lock << ", locked " << counts.locks << ", saved "
              << counts.saves << ", connections " << counts.connections[port] << "\n";
    EXPECT_LE(counts.reads_before_lock, 1) << what;
    EXPECT_EQ(counts.reads_under_lock, c.reads_under_lock) << what;
    EXPECT_EQ(counts.locks, c.locks) << what;
    EXPECT_EQ(counts.saves, c.saves) << what;
    EXPECT_EQ(counts.unsynced_saves, 0) << what;
    EXPECT_EQ(counts.written_in_place, 0) << what;
    if (c.connections >= 0) {
      EXPECT_EQ(counts.connections[port], c.connections) << what;
      EXPECT_EQ(counts.connections.size(), 1u) << what;
    }
  }
}

}  // namespace
}  // namespace velmora
