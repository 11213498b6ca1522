// Another user who can write the folder above the data folder must never get their record read
// or the user's record written elsewhere: not by exchanging the data folder with theirs while
// `vl` runs, nor by putting a link of theirs in its place.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "support/devserver.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::TempDir;

constexpr const char* kOtherUser = "velmora-other";

/// A signed-in record naming the organization `team`.
std::string record_of(const std::string& team) {
  return "{\n  \"apiUrl\": \"http://127.0.0.1:9\",\n  \"stackApiUrl\": \"\",\n"
         "  \"stackProjectId\": \"\",\n  \"stackPublishableClientKey\": \"\",\n"
         "  \"stackAccessToken\": \"\",\n  \"stackRefreshToken\": \"refresh-" +
         team + "\",\n  \"teamId\": \"id-" + team + "\",\n  \"teamName\": \"" + team +
         "\",\n  \"routeToken\": \"vlr_" + team +
         "\",\n  \"routeTokenExpiresAt\": \"\",\n  \"openaiBaseUrl\": \"\"\n}\n";
}

/// The account of a second user, made when missing (only root can); nothing when there is none.
std::optional<passwd> other_user() {
  if (::geteuid() != 0) return std::nullopt;
  if (::getpwnam(kOtherUser) == nullptr) {
    testing::ProcessOptions options;
    options.args = {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kOtherUser};
    testing::run_process("/usr/sbin/useradd", options);
  }
  const passwd* found = ::getpwnam(kOtherUser);
  if (found == nullptr) return std::nullopt;
  return *found;
}

/// In a child that is `user` (no supplementary groups) and dies with this process: `work()`,
/// whose result becomes the child's exit status. The child runs no program: this system may not
/// let another user load one (its root folder may be closed to them), so what it does goes
/// through folders this process opened before, by system calls alone.
pid_t start_as(const passwd& user, const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::setgroups(0, nullptr) != 0 || ::setresgid(user.pw_gid, user.pw_gid, user.pw_gid) != 0 ||
      ::setresuid(user.pw_uid, user.pw_uid, user.pw_uid) != 0) {
    ::_exit(90);
  }
  ::_exit(work());
}

/// The exit status of `start_as(user, work)`, waited for.
int run_as(const passwd& user, const std::function<int()>& work) {
  const pid_t pid = start_as(user, work);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// A child killed and reaped when its owner goes away.
class Background {
 public:
  explicit Background(pid_t pid) : pid_(pid) {}
  ~Background() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

/// Exchanges the entries `first` and `second` of the folder open as `folder` for as long as it
/// runs (at most a minute), creating `ready` in it after the first exchange.
int swap_until_killed(int folder, const char* first, const char* second, const char* ready) {
  if (::renameat2(folder, first, folder, second, RENAME_EXCHANGE) != 0) return 91;
  const int marker = ::openat(folder, ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker < 0) return 92;
  ::close(marker);
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (timespec now = start; now.tv_sec - start.tv_sec < 60;
       ::clock_gettime(CLOCK_MONOTONIC, &now)) {
    ::renameat2(folder, first, folder, second, RENAME_EXCHANGE);
  }
  return 0;
}

/// A folder that everyone may write to (not sticky), as a shared project folder is, holding
/// this user's data folder `velmora`.
struct SharedBase {
  TempDir base;
  int fd = -1;  ///< the base folder, open
  std::string data() const { return base.file("velmora"); }
  std::map<std::string, std::string> env() const { return {{"VELMORA_DATA_DIR", base.path()}}; }
  SharedBase() {
    ::chmod(base.path().c_str(), 0777);
    fd = ::open(base.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~SharedBase() { ::close(fd); }
  SharedBase(const SharedBase&) = delete;
  SharedBase& operator=(const SharedBase&) = delete;
};

TEST(SwappedFolder, AnotherUsersFolderSwappedInIsNeverRead) {
  const auto other = other_user();
  if (!other) GTEST_SKIP() << "no second user: only root can run a program as one";
  SharedBase shared;
  std::filesystem::create_directory(shared.data());
  ::chmod(shared.data().c_str(), 0700);
  testing::write_file(shared.data() + "/config.json", record_of("Victim"), 0600);
  // Theirs: a folder and a record that anyone may read, as a record of theirs would be.
  const std::string theirs = shared.base.file("theirs");
  std::filesystem::create_directory(theirs);
  testing::write_file(theirs + "/config.json", record_of("Attacker"), 0644);
  ASSERT_EQ(::chown(theirs.c_str(), other->pw_uid, other->pw_gid), 0);
  ASSERT_EQ(::chown((theirs + "/config.json").c_str(), other->pw_uid, other->pw_gid), 0);
  ::chmod(theirs.c_str(), 0755);

  const std::string ready = shared.base.file("swapping");
  Background swapper(start_as(
      *other, [&] { return swap_until_killed(shared.fd, "velmora", "theirs", "swapping"); }));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!testing::exists(ready) && swapper.running() &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(testing::exists(ready)) << "the other user could not exchange the folders";

  int victim = 0;
  int refused = 0;
  int attacker = 0;
  const std::string refusal = "vl: " + shared.data() + " is owned by another user (uid " +
                              std::to_string(other->pw_uid) + "); refusing to use it\n";
  for (int run = 0; run < 300; ++run) {
    const auto shown = testing::run_vl({"org", "current"}, shared.env());
    if (shown.out.find("Attacker") != std::string::npos) ++attacker;
    if (shown.status == 0 && shown.out == "Victim (id-Victim)\n") ++victim;
    if (shown.status == 1 && shown.err == refusal) ++refused;
  }
  std::cout << "300 runs while the folders were exchanged: " << victim << " showed the user's "
            << "record, " << refused << " refused the other user's folder, " << attacker
            << " showed the other user's record\n";
  EXPECT_EQ(attacker, 0);
  // Every run either read the user's own record or refused the other's folder by its owner.
  EXPECT_EQ(victim + refused, 300);
  EXPECT_GT(victim, 0);
  EXPECT_GT(refused, 0);
}

TEST(SwappedFolder, AnotherUsersLinkAsTheDataFolderIsRefusedAndWhatItNamesIsLeftAlone) {
  const auto other = other_user();
  if (!other) GTEST_SKIP() << "no second user: only root can run a program as one";
  testing::DevServer server;
  SharedBase shared;
  // The user's project folder, holding a file of its own by the name the record has.
  const std::string project = shared.base.file("project");
  std::filesystem::create_directory(project);
  ::chmod(project.c_str(), 0700);
  const std::string kept = "{\"name\": \"the project's own settings\"}\n";
  testing::write_file(project + "/config.json", kept, 0600);
  ASSERT_EQ(run_as(*other, [&] { return ::symlinkat(project.c_str(), shared.fd, "velmora"); }), 0);

  const std::string refusal = "vl: " + shared.data() +
                              " is a symbolic link owned by another user (uid " +
                              std::to_string(other->pw_uid) + "); refusing to follow it\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"org", "current"}, {"login", "--server", server.url(), "--code", "demo"}}) {
    const auto run = testing::run_vl(args, shared.env());
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_TRUE(run.err.ends_with(refusal)) << args[0] << ": " << run.err;
    EXPECT_EQ(testing::read_file(project + "/config.json"), kept) << args[0];
  }
  EXPECT_FALSE(testing::exists(project + "/config.lock"));

  // The user's own link to a folder of theirs is followed.
  std::filesystem::remove(shared.data());
  std::filesystem::create_directory_symlink(project, shared.data());
  std::filesystem::remove(project + "/config.json");
  const auto login =
      testing::run_vl({"login", "--server", server.url(), "--code", "demo"}, shared.env());
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_TRUE(testing::exists(project + "/config.json"));
}

}  // namespace
}  // namespace velmora
