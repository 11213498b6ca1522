/*
 * Checks which abandoned temporary directories the sweep deletes, and that a newly created one
 * carries the marker the sweep looks for. The StaleHomes fixture points `TMPDIR` at a folder of
 * its own, and `make_home` fills it with directories whose times `age` sets back. The tests then
 * run `remove_stale_marked_directories` with a limit of one hour and look at what is left on disk.
 * Adding an entry to a directory renews its modification time, so ageing has to be the last step
 * before the sweep.
 */
#include "platform/files/temporary_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/map_environment.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMarker = ".marker-of-ours";

/// Sets the modification time of `path` (not of what a link names) to `age` ago.
void age(const std::string& path, std::chrono::seconds age) {
  timeval times[2] = {};
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= static_cast<time_t>(age.count());
  // The first element is the access time and the second the modification time; both get the same
  // moment.
  times[1] = times[0];
  // A failing ASSERT here returns from this helper alone, and the calling test goes on.
  ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

/// A temporary folder with homes left behind and their look-alikes.
class StaleHomes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scanned folder lies one level below `dir`, so a test can put things beside it, such as
    // `outside` and `away`, that the sweep does not list.
    std::filesystem::create_directories(tmp());
    env.set("TMPDIR", tmp());
  }
  std::string tmp() const { return dir.file("tmp"); }
  std::string in_tmp(std::string_view name) const { return tmp() + "/" + std::string(name); }

  /// A folder `name` in the temporary folder, with the marker when `marked`, aged by `old`.
  std::string make_home(std::string_view name, bool marked, std::chrono::seconds old) {
    const std::string path = in_tmp(name);
    std::filesystem::create_directories(path + "/sessions");
    testing::write_file(path + "/auth.json", R"({"tokens":{}})");
    testing::write_file(path + "/sessions/log", "x");
    if (marked) testing::write_file(path + "/" + std::string(kMarker), "");
    age(path, old);
    return path;
  }

  testing::TempDir dir;
  MapEnvironment env;
};

TEST_F(StaleHomes, RemovesOnlyOldMarkedHomesOfOurs) {
  const std::string stale = make_home(".tmpSTALE1", true, 2h);
  // Links inside a stale home are removed, not followed.
  const std::string outside = dir.file("outside");
  std::filesystem::create_directories(outside);
  testing::write_file(outside + "/keep", "mine");
  std::filesystem::create_directory_symlink(outside, stale + "/linked-folder");
  std::filesystem::create_symlink(outside + "/keep", stale + "/linked-file");
  // Adding the two links renewed the folder's time. Without ageing it again it would count as
  // recent and stay.
  age(stale, 2h);

  struct Kept {
    std::string path, why;
  };
  // Each row departs from the stale home in one respect, so that respect alone must save it.
  // `.tmpLONGER1` has seven characters after `.tmp`, where the removed `.tmpSTALE1` has six.
  const Kept kept[] = {
      {make_home(".tmpNOMARK", false, 2h), "no marker: another program's"},
      {make_home(".tmpFRESH1", true, 10min), "marked but recent: a login still running"},
      {make_home(".tmpLONGER1", true, 2h), "not a temporary directory's name"},
      {make_home("other-home", true, 2h), "not a temporary directory's name"},
  };
  // A link of that name to a stale marked home elsewhere is not followed.
  const std::string elsewhere = make_home(".tmpAWAY01", true, 2h);
  // The moved folder keeps its marker and contents, so a sweep that followed the link would have a
  // marked home to delete.
  std::filesystem::rename(elsewhere, dir.file("away"));
  std::filesystem::create_directory_symlink(dir.file("away"), in_tmp(".tmpLINK01"));
  // A marker that is a link, or a folder, is not the marker.
  const std::string linked_marker = make_home(".tmpMLINK1", false, 2h);
  std::filesystem::create_symlink(outside + "/keep", linked_marker + "/" + std::string(kMarker));
  // Were the folder left recent, it would survive for its age and the case would say nothing about
  // the marker.
  age(linked_marker, 2h);
  const std::string folder_marker = make_home(".tmpMDIR01", false, 2h);
  std::filesystem::create_directory(folder_marker + "/" + std::string(kMarker));
  age(folder_marker, 2h);

  remove_stale_marked_directories(env, kMarker, 1h);

  EXPECT_FALSE(testing::exists(stale));
  EXPECT_EQ(testing::read_file(outside + "/keep"), "mine");
  // Looking for a file inside also catches a home that was emptied but not removed.
  for (const auto& k : kept) EXPECT_TRUE(testing::exists(k.path + "/auth.json")) << k.why;
  EXPECT_TRUE(testing::exists(in_tmp(".tmpLINK01")));
  EXPECT_TRUE(testing::exists(dir.file("away/auth.json")));
  EXPECT_TRUE(testing::exists(linked_marker + "/auth.json"));
  EXPECT_TRUE(testing::exists(folder_marker + "/auth.json"));
}

TEST_F(StaleHomes, LeavesHomesOfOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const std::string theirs = make_home(".tmpTHEIRS", true, 2h);
  // Here the folder has another owner and the marker does not; below it is the other way round.
  // Either is enough to keep the home. Changing the owner leaves the modification time alone, so
  // the folder is still two hours old.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string their_marker = make_home(".tmpTHEIRM", true, 2h);
  ASSERT_EQ(::chown((their_marker + "/" + std::string(kMarker)).c_str(), 65534, 65534), 0);
  age(their_marker, 2h);
  remove_stale_marked_directories(env, kMarker, 1h);
  EXPECT_TRUE(testing::exists(theirs + "/auth.json"));
  EXPECT_TRUE(testing::exists(their_marker + "/auth.json"));
}

TEST_F(StaleHomes, CreatedHomeCarriesTheMarkerAndGoesAway) {
  std::string path;
  {
    auto home = TemporaryDirectory::create(env, kMarker);
    ASSERT_TRUE(home) << home.error().text();
    path = home->path();
    struct stat info {};
    // `lstat` describes a link itself, so a marker made as a link would fail the regular file
    // check, just as the sweep does not accept one.
    ASSERT_EQ(::lstat((path + "/" + std::string(kMarker)).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // The directory goes when `home` leaves the inner scope, which is why its path was copied out
  // first.
  EXPECT_FALSE(testing::exists(path));
}

}  // namespace
}  // namespace velmora
