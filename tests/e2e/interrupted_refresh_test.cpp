// A provider that rotates refresh tokens makes the answer of a refresh the only copy of the next
// token: whatever ends `vl` from outside, and whatever stops it saving, the machine must stay
// signed in. Also: a data folder that another user could have changed is never used.
#include <gtest/gtest.h>
#include <signal.h>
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
#include <thread>

#include "support/devserver.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::DevServer;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::TempDir;

constexpr const char* kRefreshPath = "/stack/api/v1/auth/oauth/token";
constexpr const char* kRefreshRequest = "POST /stack/api/v1/auth/oauth/token";

/// A machine signed in to a stand-in whose provider rotates refresh tokens, with the stand-in's
/// request log emptied after the sign-in.
struct SignedInMachine {
  DevServer server{{"--rotate-refresh-tokens"}};
  TempDir data;
  std::map<std::string, std::string> env{{"VELMORA_DATA_DIR", data.path()},
                                         {"PATH", std::getenv("PATH")}};

  SignedInMachine() {
    const auto login = vl({"login", "--server", server.url(), "--code", "demo"});
    EXPECT_EQ(login.status, 0) << login.err;
    server.clear_requests();
  }
  ProcessResult vl(std::vector<std::string> args) const { return testing::run_vl(args, env); }
  std::string folder() const { return data.path() + "/velmora"; }
  /// The provider refreshes served since the sign-in.
  long refreshes() {
    const auto served = server.requests();
    return std::count(served.begin(), served.end(), kRefreshRequest);
  }
};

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
  // Root ignores the folder's mode unless it runs without its capabilities.
  const auto run = [&](const std::vector<std::string>& command) {
    ProcessOptions options;
    options.env = m.env;
    if (::geteuid() != 0) {
      options.args.assign(command.begin() + 1, command.end());
      return testing::run_process(command.front(), options);
    }
    options.args = {"--inh-caps=-all", "--bounding-set=-all", "--"};
    options.args.insert(options.args.end(), command.begin(), command.end());
    return testing::run_process("/usr/bin/setpriv", options);
  };
  const auto probe = run({"/bin/sh", "-c", "touch \"$0/probe\" 2>/dev/null", m.folder()});
  if (probe.status == 0) {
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
