#include "platform/net/http/own_curl.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace velmora {
namespace {

TEST(OwnCurl, TheProgramsPathAloneChoosesTheOnePlace) {
  struct Case {
    const char* program;
    const char* root;
  };
  for (const Case& c : {
           Case{"/usr/local/bin/vl", "/usr/local"},  // the release archive
           Case{"/home/a/node_modules/@v/cli/bin/vl", "/home/a/node_modules/@v/cli"},  // npm
           Case{"/src/build/ci/vl", "/src/build/ci"},                        // the build tree
           Case{"/src/build/ci/tests/velmora_unit_tests", "/src/build/ci"},  // its tests
           Case{"/tmp/x/vl", "/tmp/x"},  // a copy: never /tmp/lib
           Case{"/bin/vl", "/"},
           Case{"/vl", "/"},
           Case{"vl", ""},
       }) {
    SCOPED_TRACE(c.program);
    const OwnCurlPlace place = own_curl_place(c.program);
    EXPECT_EQ(place.root, c.root);
    if (!place.root.empty()) {
      EXPECT_EQ(place.below, "lib/velmora/libcurl.so.4");
    }
  }
}

TEST(OwnCurl, TheLibraryAndEveryFolderUpToTheRootAreCheckedOnTheirHandles) {
  namespace fs = std::filesystem;
  const unsigned me = ::geteuid();
  struct Case {
    const char* name;
    void (*spoil)(const std::string& root);
    const char* refused;  // the end of the reason, "" when the library is accepted
  };
  const Case cases[] = {
      {"all in order", [](const std::string&) {}, ""},
      {"no library", [](const std::string& r) { fs::remove(r + "/lib/velmora/libcurl.so.4"); },
       "/lib/velmora/libcurl.so.4 does not exist"},
      {"the library a link",
       [](const std::string& r) {
         fs::rename(r + "/lib/velmora/libcurl.so.4", r + "/real.so");
         fs::create_symlink(r + "/real.so", r + "/lib/velmora/libcurl.so.4");
       },
       "/lib/velmora/libcurl.so.4 is a symbolic link"},
      {"lib/velmora a link",
       [](const std::string& r) {
         fs::rename(r + "/lib/velmora", r + "/real");
         fs::create_symlink(r + "/real", r + "/lib/velmora");
       },
       "/lib/velmora is a symbolic link"},
      {"the library a folder",
       [](const std::string& r) {
         fs::remove(r + "/lib/velmora/libcurl.so.4");
         fs::create_directory(r + "/lib/velmora/libcurl.so.4");
       },
       "/lib/velmora/libcurl.so.4 is not a regular file"},
      {"the library writable by others",
       [](const std::string& r) { ::chmod((r + "/lib/velmora/libcurl.so.4").c_str(), 0646); },
       "/lib/velmora/libcurl.so.4 is writable by group or others"},
      {"lib/velmora writable by its group",
       [](const std::string& r) { ::chmod((r + "/lib/velmora").c_str(), 0775); },
       "/lib/velmora is writable by group or others"},
      {"lib writable by others", [](const std::string& r) { ::chmod((r + "/lib").c_str(), 0757); },
       "/lib is writable by group or others"},
      {"the root writable by others", [](const std::string& r) { ::chmod(r.c_str(), 0777); },
       " is writable by group or others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir scratch;
    const std::string root = scratch.file("prefix");
    fs::create_directories(root + "/lib/velmora");
    ::chmod(root.c_str(), 0755);
    testing::write_file(root + "/lib/velmora/libcurl.so.4", "checked content\n", 0644);
    c.spoil(root);
    const OwnCurl own = open_own_curl({root, "lib/velmora/libcurl.so.4"}, me);
    if (*c.refused == '\0') {
      ASSERT_TRUE(own.refused.empty()) << own.refused;
      ASSERT_TRUE(own.file);
      // The loader's path is the checked handle itself.
      EXPECT_EQ(own.loader_path, "/proc/self/fd/" + std::to_string(own.file.get()));
      EXPECT_EQ(testing::read_file(own.loader_path), "checked content\n");
    } else {
      EXPECT_FALSE(own.file);
      EXPECT_TRUE(own.loader_path.empty());
      EXPECT_TRUE(own.refused.ends_with(c.refused)) << own.refused;
      EXPECT_TRUE(own.refused.starts_with(root)) << own.refused;
    }
  }
}

TEST(OwnCurl, ALibraryOfAnotherUserIsRefusedAndRootsIsNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
  testing::TempDir scratch;
  const std::string root = scratch.file("prefix");
  std::filesystem::create_directories(root + "/lib/velmora");
  ::chmod(root.c_str(), 0755);
  const std::string library = root + "/lib/velmora/libcurl.so.4";
  testing::write_file(library, "x", 0644);
  // Root's folders and file serve any account.
  EXPECT_EQ(open_own_curl({root, "lib/velmora/libcurl.so.4"}, 4242).refused, "");
  ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0);
  EXPECT_EQ(open_own_curl({root, "lib/velmora/libcurl.so.4"}, 0).refused,
            library + " belongs to another user (uid 65534)");
  EXPECT_EQ(open_own_curl({root, "lib/velmora/libcurl.so.4"}, 65534).refused, "");
}

}  // namespace
}  // namespace velmora
