// A provider that rotates refresh tokens makes the answer of a refresh the only copy of the next
// token: whatever ends `vl` from outside, and whatever stops it saving, the machine must stay
// signed in. Also: a data folder that another user could have changed is never used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "support/devserver.hpp"
#include "support/fake_agent.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::DevServer;
using testing::FakeAgents;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::TempDir;

constexpr const char* kRefreshPath = "/stack/api/v1/auth/oauth/token";
constexpr const char* kRefreshRequest = "POST /stack/api/v1/auth/oauth/token";

constexpr const char* kValidateRequest = "GET /api/velmora/session";
constexpr const char* kConfigRequest = "GET /api/cli/config";
constexpr const char* kSessionRequest = "POST /api/velmora/session";

/// A `vl` running in the background.
struct Running {
  int pid = -1;
  std::future<ProcessResult> result;
};

/// A machine signed in to a stand-in whose provider rotates refresh tokens, with the stand-in's
/// request log emptied after the sign-in and a stand-in `codex` on its PATH.
struct SignedInMachine {
  DevServer server{{"--rotate-refresh-tokens"}};
  TempDir data;
  FakeAgents agents;
  std::map<std::string, std::string> env{
      {"VELMORA_DATA_DIR", data.path()},
      {"PATH", agents.bin() + ":" + std::string(std::getenv("PATH"))}};

  SignedInMachine() {
    agents.install("codex");
    const auto login = vl({"login", "--server", server.url(), "--code", "demo"});
    EXPECT_EQ(login.status, 0) << login.err;
    server.clear_requests();
  }
  ProcessResult vl(std::vector<std::string> args) const { return testing::run_vl(args, env); }
  std::string folder() const { return data.path() + "/velmora"; }
  /// The provider refreshes served since the sign-in.
  long refreshes() { return served(kRefreshRequest); }
  /// How often `line` ("METHOD /path") was served since the sign-in.
  long served(const std::string& line) {
    const auto lines = server.requests();
    return std::count(lines.begin(), lines.end(), line);
  }
  /// Waits up to 10 seconds for `line` to reach the stand-in (a stalled request is listed as
  /// soon as it arrives).
  bool wait_for(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (served(line) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  /// Starts `program` (the built `vl` when empty) with `args` in the background.
  Running start(std::vector<std::string> args, std::string program = {}) const {
    auto started = std::make_shared<std::promise<int>>();
    ProcessOptions options;
    options.args = std::move(args);
    options.env = env;
    options.on_start = [started](int pid) { started->set_value(pid); };
    if (program.empty()) program = testing::vl_path();
    Running running;
    running.result = std::async(
        std::launch::async, [program, options] { return testing::run_process(program, options); });
    running.pid = started->get_future().get();
    return running;
  }
};

/// `command` run with root's capabilities dropped when the tests run as root (root ignores a
/// folder's mode otherwise): the program and its options.
std::pair<std::string, ProcessOptions> unprivileged(const std::vector<std::string>& command,
                                                    const std::map<std::string, std::string>& env) {
  ProcessOptions options;
  options.env = env;
  if (::geteuid() != 0) {
    options.args.assign(command.begin() + 1, command.end());
    return {command.front(), options};
  }
  options.args = {"--inh-caps=-all", "--bounding-set=-all", "--"};
  options.args.insert(options.args.end(), command.begin(), command.end());
  return {"/usr/bin/setpriv", options};
}

/// True when `folder`, made read-only, cannot be written by `unprivileged` programs here.
bool read_only_folders_hold(const std::string& folder,
                            const std::map<std::string, std::string>& env) {
  const auto [program, options] =
      unprivileged({"/bin/sh", "-c", "touch \"$0/probe\" 2>/dev/null", folder}, env);
  return testing::run_process(program, options).status != 0;
}

TEST(InterruptedRefresh, AStopSignalDuringARefreshWaitsForItsSaveAndTheSignInStays) {
  // SIGQUIT would leave a core file.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SignedInMachine m;
    // The provider rotates the token at once and answers two seconds later, as on a slow link.
    m.server.inject_fault("POST", kRefreshPath, "late", 1, {}, 0, {}, 2000);
    std::promise<int> started;
    ProcessOptions options;
    options.args = {"org", "list"};
    options.env = m.env;
    options.on_start = [&started](int pid) { started.set_value(pid); };
    auto run = std::async(std::launch::async,
                          [&options] { return testing::run_process(testing::vl_path(), options); });
    const int pid = started.get_future().get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m.refreshes() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(m.refreshes(), 1) << strsignal(signal);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(pid, signal);
    const ProcessResult interrupted = run.get();
    EXPECT_EQ(interrupted.status, 128 + signal) << strsignal(signal) << ": " << interrupted.err;
    EXPECT_GE(interrupted.elapsed, std::chrono::milliseconds(1900)) << strsignal(signal);
    EXPECT_EQ(interrupted.out, "") << strsignal(signal);

    const auto next = m.vl({"org", "list"});
    EXPECT_EQ(next.status, 0) << strsignal(signal) << ": " << next.err;
  }
}

TEST(InterruptedRefresh, AFolderThatCannotBeWrittenFailsBeforeAnythingIsRotated) {
  SignedInMachine m;
  ASSERT_EQ(::chmod(m.folder().c_str(), 0500), 0);
  const auto run = [&](const std::vector<std::string>& command) {
    const auto [program, options] = unprivileged(command, m.env);
    return testing::run_process(program, options);
  };
  if (!read_only_folders_hold(m.folder(), m.env)) {
    ::chmod(m.folder().c_str(), 0700);
    GTEST_SKIP() << "a read-only folder can be written here (setpriv could not drop root's "
                    "capabilities)";
  }
  const auto refused = run({testing::vl_path(), "org", "list"});
  ::chmod(m.folder().c_str(), 0700);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "vl: cannot write to " + m.folder() + ": Permission denied (os error 13)\n");
  EXPECT_EQ(m.refreshes(), 0);
  const auto next = m.vl({"org", "list"});
  EXPECT_EQ(next.status, 0) << next.err;
}

TEST(InterruptedRefresh, AFullDiskFailsBeforeAnythingIsRotated) {
  SignedInMachine m;
  TempDir mount_point;
  // In a mount namespace of its own: a small tmpfs holding a copy of the data folder, filled up;
  // `vl` runs once on the full disk and once after the filler is gone.
  const std::string script = R"(
mount -t tmpfs -o size=256k velmora-full "$1" 2>/dev/null || exit 97
cp -a "$2/velmora" "$1/velmora" || exit 98
head -c 1048576 /dev/zero > "$1/filler" 2>/dev/null
VELMORA_DATA_DIR="$1" "$3" org list
echo "full=$?" >&2
rm "$1/filler"
VELMORA_DATA_DIR="$1" "$3" org list >/dev/null
echo "freed=$?" >&2
)";
  ProcessOptions options;
  options.args = {"-m", "/bin/sh",          "-c",          script,
                  "sh", mount_point.path(), m.data.path(), testing::vl_path()};
  options.env = {{"PATH", std::getenv("PATH")}};
  const auto result = testing::run_process("/usr/bin/unshare", options);
  if (result.status != 0 && m.refreshes() == 0 && result.err.find("full=") == std::string::npos) {
    GTEST_SKIP() << "no mount namespace with a tmpfs here (status " << result.status
                 << "): " << result.err;
  }
  EXPECT_EQ(result.err, "vl: cannot write to " + mount_point.path() +
                            "/velmora: No space left on device (os error 28)\nfull=1\nfreed=0\n");
  // Only the second run refreshed.
  EXPECT_EQ(m.refreshes(), 1);
}

/// Holds `config.lock` of `folder` for as long as it lives, as another command would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& folder)
      : fd_(::open((folder + "/config.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// `kill -9` at each point of a route-session renewal (validation, lock, refresh, public
// configuration, new route session) under refresh-token rotation: the next command renews and
// runs without a new sign-in, except where the provider rotated the token and its answer was
// lost on the way. No client can save an answer it never received; that machine has to sign in
// again, and it is the only point where it does.
TEST(InterruptedRenewal, AKillAtAnyPointLeavesTheMachineSignedInUnlessAnAnswerWasLost) {
  constexpr int kStall = 2000;
  const struct {
    const char* point;
    std::function<void(DevServer&)> stall;
    std::string kill_at;  ///< the request that is stalled when the kill comes
    bool lock_held;       ///< another command holds the lock meanwhile
    bool stays_signed_in;
  } cases[] = {
      {"waiting for the lock", [](DevServer&) {}, kValidateRequest, true, true},
      {"before the refresh is sent",
       [](DevServer& s) { s.inject("GET", "/api/velmora/session", 0, "", 1, kStall); },
       kValidateRequest, false, true},
      {"refresh sent, not yet handled",
       [](DevServer& s) { s.inject("POST", kRefreshPath, 0, "", 1, kStall); }, kRefreshRequest,
       false, true},
      {"refresh handled, its answer lost on the way",
       [](DevServer& s) { s.inject_fault("POST", kRefreshPath, "late", 1, {}, 0, {}, kStall); },
       kRefreshRequest, false, false},
      {"after the refresh answer, during the public configuration",
       [](DevServer& s) { s.inject("GET", "/api/cli/config", 0, "", 1, kStall); }, kConfigRequest,
       false, true},
      {"during the route-session request",
       [](DevServer& s) { s.inject("POST", "/api/velmora/session", 0, "", 1, kStall); },
       kSessionRequest, false, true},
      {"route session issued, its answer lost on the way",
       [](DevServer& s) {
         s.inject_fault("POST", "/api/velmora/session", "late", 1, {}, 0, {}, kStall);
       },
       kSessionRequest, false, true},
  };
  for (const auto& c : cases) {
    SignedInMachine m;
    m.server.expire_route_tokens();
    c.stall(m.server);
    std::optional<HeldLock> lock;
    if (c.lock_held) lock.emplace(m.folder());
    auto running = m.start({"codex", "exec", "hi"});
    ASSERT_TRUE(m.wait_for(c.kill_at)) << c.point;
    // Past the request's arrival: stalled in it, or (with the lock held) waiting for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(running.pid, SIGKILL);
    EXPECT_EQ(running.result.get().status, 128 + SIGKILL) << c.point;
    if (c.lock_held) {
      EXPECT_EQ(m.refreshes(), 0) << c.point;
    }
    lock.reset();

    const auto next = m.vl({"codex", "exec", "hi"});
    if (c.stays_signed_in) {
      EXPECT_EQ(next.status, 0) << c.point << ": " << next.err;
      EXPECT_TRUE(m.agents.started("codex")) << c.point;
    } else {
      EXPECT_EQ(next.status, 1) << c.point << ": " << next.err;
      EXPECT_NE(next.err.find("[HTTP 400]"), std::string::npos) << c.point << ": " << next.err;
    }
  }
}

// Ctrl-C during a renewal whose three answers each come late: the command ends within one
// request's time (a refresh or a route session that is on its way is waited for and saved; the
// public configuration is not waited for), and the machine stays signed in.
TEST(InterruptedRenewal, CtrlCDuringASlowRenewalEndsWithinOneRequestAndKeepsTheSignIn) {
  constexpr int kLate = 2000;
  for (const std::string& at :
       {std::string(kRefreshRequest), std::string(kConfigRequest), std::string(kSessionRequest)}) {
    SignedInMachine m;
    m.server.expire_route_tokens();
    m.server.inject_fault("POST", kRefreshPath, "late", 1, {}, 0, {}, kLate);
    m.server.inject("GET", "/api/cli/config", 0, "", 1, kLate);
    m.server.inject_fault("POST", "/api/velmora/session", "late", 1, {}, 0, {}, kLate);
    auto running = m.start({"codex", "exec", "hi"});
    ASSERT_TRUE(m.wait_for(at)) << at;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(running.pid, SIGINT);
    const auto interrupted = running.result.get();
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(interrupted.status, 128 + SIGINT) << at << ": " << interrupted.err;
    EXPECT_LT(took, std::chrono::milliseconds(kLate + 1000)) << at;
    EXPECT_FALSE(m.agents.started("codex")) << at;

    const auto next = m.vl({"codex", "exec", "hi"});
    EXPECT_EQ(next.status, 0) << at << ": " << next.err;
  }
}

// A renewal whose later request fails after the provider rotated the refresh token: the rotated
// token was saved first, so the next command works.
TEST(InterruptedRenewal, ALaterRequestFailingKeepsTheRotatedTokens) {
  const struct {
    const char* method;
    const char* path;
    int status;
    int count;  ///< how often it is sent: the public configuration again after a 503
    std::string message;
  } cases[] = {
      {"GET", "/api/cli/config", 503, 2,
       "vl: load velmora configuration: velmora is temporarily unavailable; retry shortly "
       "[HTTP 503]\n"},
      {"POST", "/api/velmora/session", 500, 1,
       "vl: renew velmora route session: velmora is temporarily unavailable; retry shortly "
       "[HTTP 500]\n"},
  };
  for (const auto& c : cases) {
    SignedInMachine m;
    m.server.expire_route_tokens();
    m.server.inject(c.method, c.path, c.status, "{}", c.count);
    const auto failed = m.vl({"codex", "exec", "hi"});
    EXPECT_EQ(failed.status, 1) << c.path;
    EXPECT_EQ(failed.err, c.message) << c.path;
    EXPECT_EQ(m.refreshes(), 1) << c.path;
    const auto next = m.vl({"codex", "exec", "hi"});
    EXPECT_EQ(next.status, 0) << c.path << ": " << next.err;
  }
}

// A stop signal while the switch's route session is on its way waits for it and its save: the
// machine ends up in the new organization, its route session usable.
TEST(InterruptedSwitch, AStopSignalWaitsForTheNewRouteSessionAndItsSave) {
  constexpr int kLate = 1500;
  SignedInMachine m;
  m.server.inject_fault("POST", "/api/velmora/session", "late", 1, {}, 0, {}, kLate);
  auto running = m.start({"org", "switch", "Platform"});
  ASSERT_TRUE(m.wait_for(kSessionRequest));
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(running.pid, SIGINT);
  const auto interrupted = running.result.get();
  EXPECT_EQ(interrupted.status, 128 + SIGINT) << interrupted.err;
  EXPECT_GE(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(kLate - 300));
  const auto current = m.vl({"org", "current"});
  EXPECT_EQ(current.out, "Platform (team-9)\n") << current.err;
  m.server.clear_requests();
  const auto launched = m.vl({"codex", "exec", "hi"});
  EXPECT_EQ(launched.status, 0) << launched.err;
  EXPECT_EQ(m.server.requests(), std::vector<std::string>{kValidateRequest});
}

// The switch's save is made ready before its route-session request: a folder that became
// read-only after the refresh fails the switch before that request, and the machine stays in
// its organization with the refreshed tokens.
TEST(InterruptedSwitch, AFolderThatCannotBeWrittenFailsBeforeTheRouteSessionRequest) {
  SignedInMachine m;
  ASSERT_EQ(::chmod(m.folder().c_str(), 0500), 0);
  const bool holds = read_only_folders_hold(m.folder(), m.env);
  ASSERT_EQ(::chmod(m.folder().c_str(), 0700), 0);
  if (!holds) {
    GTEST_SKIP() << "a read-only folder can be written here (setpriv could not drop root's "
                    "capabilities)";
  }
  m.server.inject("GET", "/api/velmora/organizations", 0, "", 1, 1000);
  const auto [program, options] =
      unprivileged({testing::vl_path(), "org", "switch", "Platform"}, m.env);
  auto running = std::async(std::launch::async,
                            [program, options] { return testing::run_process(program, options); });
  ASSERT_TRUE(m.wait_for("GET /api/velmora/organizations"));
  ASSERT_EQ(::chmod(m.folder().c_str(), 0500), 0);
  const auto refused = running.get();
  ::chmod(m.folder().c_str(), 0700);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "vl: cannot write to " + m.folder() + ": Permission denied (os error 13)\n");
  EXPECT_EQ(m.served(kSessionRequest), 0);
  EXPECT_EQ(m.vl({"org", "current"}).out, "Research (team-7)\n");
  const auto next = m.vl({"org", "list"});
  EXPECT_EQ(next.status, 0) << next.err;
}

// A machine that is not signed in gets no data folder (and so no lock) from any command that
// needs the sign-in.
TEST(SignedOutMachine, CommandsThatNeedTheSignInCreateNothing) {
  DevServer server;
  const std::vector<std::vector<std::string>> commands{
      {"org", "list"},          {"org", "switch", "Platform"}, {"org"},   {"accounts"},
      {"remove", "x", "--yes"}, {"codex", "exec", "hi"},       {"logout"}};
  for (const auto& command : commands) {
    TempDir data;
    const auto run = testing::run_vl(command, {{"VELMORA_DATA_DIR", data.path()},
                                               {"VELMORA_API_URL", server.url()},
                                               {"PATH", std::getenv("PATH")}});
    const bool logout = command.front() == "logout";
    EXPECT_EQ(run.status, logout ? 0 : 1) << command.front();
    if (!logout) {
      EXPECT_EQ(run.err, "vl: not signed in; run `vl login`\n") << command.front();
    }
    EXPECT_FALSE(testing::exists(data.path() + "/velmora")) << command.front();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(UntrustedDataFolder, AnotherUsersOrAWritableFolderIsRefusedAndDoctorWarns) {
  SignedInMachine m;
  const std::string folder = m.folder();
  const std::string record = folder + "/config.json";
  const std::string lock = folder + "/config.lock";
  const std::string planted = m.data.path() + "/planted";
  const auto chown_to_nobody = [](const std::string& path) {
    return ::chown(path.c_str(), 65534, 65534) == 0;
  };
  const auto chown_back = [](const std::string& path) {
    return ::chown(path.c_str(), ::geteuid(), ::getegid()) == 0;
  };
  const struct {
    const char* what;
    std::function<bool()> spoil;
    std::function<bool()> mend;
    std::string refusal;
    bool doctor_warns;
  } cases[] = {
      {"folder of another user", [&] { return chown_to_nobody(folder); },
       [&] { return chown_back(folder); },
       folder + " is owned by another user (uid 65534); refusing to use it", true},
      {"record of another user", [&] { return chown_to_nobody(record); },
       [&] { return chown_back(record); },
       record + " is owned by another user (uid 65534); refusing to use it", true},
      {"folder writable by others", [&] { return ::chmod(folder.c_str(), 0777) == 0; },
       [&] { return ::chmod(folder.c_str(), 0700) == 0; },
       folder + " is writable by group or others (mode 0777); refusing to use it", true},
      {"record writable by its group", [&] { return ::chmod(record.c_str(), 0660) == 0; },
       [&] { return ::chmod(record.c_str(), 0600) == 0; },
       record + " is writable by group or others (mode 0660); refusing to use it", true},
      {"lock replaced by a link",
       [&] {
         std::filesystem::remove(lock);
         std::filesystem::create_symlink(planted, lock);
         return true;
       },
       [&] { return std::filesystem::remove(lock); },
       lock + " is a symbolic link; refusing to follow it", false},
  };
  for (const auto& c : cases) {
    if (!c.spoil()) {
      std::cout << "skipped (" << c.what << "): cannot give a file to another user here\n";
      continue;
    }
    const auto refused = m.vl({"org", "list"});
    EXPECT_EQ(refused.status, 1) << c.what;
    EXPECT_EQ(refused.err, "vl: " + c.refusal + "\n") << c.what;
    EXPECT_EQ(m.refreshes(), 0) << c.what;
    if (c.doctor_warns) {
      const auto doctor = m.vl({"doctor"});
      EXPECT_EQ(doctor.status, 0) << c.what << ": " << doctor.err;
      EXPECT_EQ(doctor.err, "warning: " + c.refusal + "\n") << c.what;
      EXPECT_TRUE(doctor.out.starts_with("login ")) << c.what << ": " << doctor.out;
    }
    EXPECT_FALSE(testing::exists(planted)) << c.what;
    ASSERT_TRUE(c.mend()) << c.what;
  }
  const auto mended = m.vl({"org", "list"});
  EXPECT_EQ(mended.status, 0) << mended.err;
}

}  // namespace
}  // namespace velmora
