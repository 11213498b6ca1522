#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "support/devserver.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::DevServer;
using testing::TempDir;

const std::string kOwnCurl = std::string(VELMORA_BUILD_DIR) + "/lib/velmora/libcurl.so.4";

#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

/// The shared objects the dynamic loader initialised while `program` ran (LD_DEBUG=libs).
std::vector<std::string> initialised(const testing::ProcessResult& result) {
  std::vector<std::string> objects;
  const std::string mark = "calling init: ";
  for (std::size_t at = result.err.find(mark); at != std::string::npos;
       at = result.err.find(mark, at + 1)) {
    const std::size_t start = at + mark.size();
    objects.push_back(result.err.substr(start, result.err.find('\n', start) - start));
  }
  return objects;
}

/// The program's own libcurl is loaded through the descriptor it was checked on.
bool is_own(const std::string& loaded) { return loaded.starts_with("/proc/self/fd/"); }

/// The libcurl the run loaded, "" when none.
std::string loaded_curl(const testing::ProcessResult& result) {
  for (const auto& object : initialised(result)) {
    if (object.find("libcurl") != std::string::npos || is_own(object)) return object;
  }
  return {};
}

testing::ProcessResult sign_in(const std::string& program, const std::string& data,
                               const std::string& server) {
  testing::ProcessOptions options;
  options.args = {"login", "--server", server, "--code", "demo"};
  options.env = {{"VELMORA_DATA_DIR", data}, {"PATH", "/usr/bin:/bin"}, {"LD_DEBUG", "libs"}};
  return testing::run_process(program, options);
}

TEST(HttpLibrary, CommandsThatStayLocalLoadNoHttpOrTlsLibrary) {
  TempDir data;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--help"}, {"org", "current"}, {"doctor"}}) {
    const auto run = testing::run_vl(
        args, {{"VELMORA_DATA_DIR", data.path()}, {"PATH", "/usr/bin:/bin"}, {"LD_DEBUG", "libs"}});
    ASSERT_FALSE(initialised(run).empty()) << "LD_DEBUG gave no trace for " << args[0];
    for (const auto& object : initialised(run)) {
      EXPECT_EQ(object.find("libcurl"), std::string::npos) << args[0] << ": " << object;
      EXPECT_EQ(object.find("libssl"), std::string::npos) << args[0] << ": " << object;
      EXPECT_EQ(object.find("libcrypto"), std::string::npos) << args[0] << ": " << object;
      // Nor the maths library, which a plain build does not link at all (the sanitizers' runtime
      // brings it along).
      if (!kSanitized) {
        EXPECT_EQ(object.find("/libm.so"), std::string::npos) << args[0];
      }
    }
  }
}

/// The program's own libcurl where the program under test looks for it, "" when there is none:
/// lib/velmora/ in the folder above bin/ (or tests/), else in the program's own folder.
std::string own_curl_of(const std::string& program) {
  const fs::path dir = fs::path(program).parent_path();
  const bool one_down = dir.filename() == "bin" || dir.filename() == "tests";
  const fs::path candidate = (one_down ? dir.parent_path() : dir) / "lib/velmora/libcurl.so.4";
  return fs::exists(candidate) ? fs::canonical(candidate).string() : std::string{};
}

// The build tree's vl has its own libcurl when the tree built one; the suite's run against the
// system's libcurl uses a vl with nothing beside it.
TEST(HttpLibrary, TheProgramUnderTestLoadsTheLibcurlBesideItElseTheSystems) {
  DevServer server;
  TempDir data;
  const auto run = sign_in(testing::vl_path(), data.path(), server.url());
  ASSERT_EQ(run.status, 0) << run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0);
  const std::string loaded = loaded_curl(run);
  ASSERT_FALSE(loaded.empty());
  const std::string own = own_curl_of(testing::vl_path());
  if (own.empty()) {
    EXPECT_EQ(loaded.find("/lib/velmora/"), std::string::npos) << loaded;
    return;
  }
  EXPECT_TRUE(is_own(loaded)) << loaded;
  for (const auto& object : initialised(run)) {
    // HTTP and HTTPS over OpenSSL, nothing else.
    for (const char* unwanted : {"gnutls", "ldap", "krb5", "gssapi", "ssh", "rtmp", "nghttp2"}) {
      EXPECT_EQ(object.find(unwanted), std::string::npos) << object;
    }
  }
}

/// vl installed from the release archive: bin/vl, with lib/velmora/ beside bin/.
struct Layout {
  const char* name;
  enum { kOwn, kJunk, kNone } library;
  bool expect_own;
};

TEST(HttpLibrary, AnInstalledProgramPrefersItsOwnLibcurlAndFallsBackToTheSystems) {
  DevServer server;
  for (const Layout& layout : {Layout{"own library beside bin", Layout::kOwn, true},
                               Layout{"a file there that is no library", Layout::kJunk, false},
                               Layout{"nothing there", Layout::kNone, false}}) {
    SCOPED_TRACE(layout.name);
    if (layout.library == Layout::kOwn && !fs::exists(kOwnCurl)) {
      std::cout << "skipped (" << layout.name << "): " << kOwnCurl << " is not built\n";
      continue;
    }
    TempDir root, data;
    fs::create_directories(root.file("bin"));
    fs::copy_file(testing::vl_path(), root.file("bin/vl"));
    fs::permissions(root.file("bin/vl"), fs::perms::owner_all);
    const std::string own = root.file("lib/velmora/libcurl.so.4");
    fs::create_directories(root.file("lib/velmora"));
    if (layout.library == Layout::kOwn) fs::copy_file(kOwnCurl, own);
    if (layout.library == Layout::kJunk) testing::write_file(own, "not an ELF object\n");

    const auto run = sign_in(root.file("bin/vl"), data.path(), server.url());
    ASSERT_EQ(run.status, 0) << run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0);
    const std::string loaded = loaded_curl(run);
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(is_own(loaded), layout.expect_own) << loaded;
  }
}

/// The second account a planting test acts as: setpriv with a numeric user and group, which
/// needs no entry in the user database.
constexpr unsigned kOtherUser = 65534;

testing::ProcessResult as_other_user(const std::string& script) {
  testing::ProcessOptions options;
  options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c", script};
  return testing::run_process("/usr/bin/setpriv", options);
}

/// A library whose constructor leaves a file is put where a careless program would find it;
/// vl (run by root here, or by the user running the suite) signs in on the system's libcurl
/// and none of the planted code runs.
struct Planting {
  const char* name;
  const char* program;     // where vl sits below the scratch root
  bool needs_root;         // another account plants, or a file is handed to one
  bool other_user_plants;  // that account runs a program
  std::function<void(const TempDir& root)> plant;
};

TEST(HttpLibrary, ALibraryPlantedOutsideTheProgramsOwnCheckedPlaceNeverRuns) {
  const std::string planted = VELMORA_PLANTED_LIBRARY;
  const auto put = [&](const std::string& folder, unsigned mode) {
    fs::create_directories(folder);
    fs::copy_file(planted, folder + "/libcurl.so.4", fs::copy_options::overwrite_existing);
    ::chmod(folder.c_str(), mode);
  };
  const std::vector<Planting> plantings = {
      {"a copy of vl in x/ and a lib/ in the folder above it", "x/vl", false, false,
       [&](const TempDir& root) { put(root.file("lib/velmora"), 0755); }},
      {"the archive's lib/velmora writable by its group", "bin/vl", false, false,
       [&](const TempDir& root) { put(root.file("lib/velmora"), 0775); }},
      {"the build tree's lib/velmora writable by everyone", "vl", false, false,
       [&](const TempDir& root) { put(root.file("lib/velmora"), 0777); }},
      {"the library a link to a file elsewhere", "bin/vl", false, false,
       [&](const TempDir& root) {
         put(root.file("elsewhere"), 0755);
         fs::create_directories(root.file("lib/velmora"));
         fs::create_symlink(root.file("elsewhere/libcurl.so.4"),
                            root.file("lib/velmora/libcurl.so.4"));
       }},
      {"the library another user's in the program's own folders", "bin/vl", true, false,
       [&](const TempDir& root) {
         put(root.file("lib/velmora"), 0755);
         ASSERT_EQ(::chown(root.file("lib/velmora/libcurl.so.4").c_str(), kOtherUser, kOtherUser),
                   0);
       }},
      {"lib/velmora another user's in a prefix everyone can write", "bin/vl", true, false,
       [&](const TempDir& root) {
         put(root.file("lib/velmora"), 0755);
         ::chmod(root.path().c_str(), 0777);
         for (const char* name : {"lib", "lib/velmora", "lib/velmora/libcurl.so.4"}) {
           ASSERT_EQ(::chown(root.file(name).c_str(), kOtherUser, kOtherUser), 0);
         }
       }},
      {"another user who can write the prefix plants lib/velmora", "bin/vl", true, true,
       [&](const TempDir& root) {
         ::chmod(root.path().c_str(), 0777);
         const auto run = as_other_user(
             "mkdir -p \"$0/lib/velmora\" && cp \"$1\" "
             "\"$0/lib/velmora/libcurl.so.4\"" +
             std::string(" ") + root.path() + " " + planted);
         ASSERT_EQ(run.status, 0) << run.err;
       }},
  };
  DevServer server;
  // Another account can act here only when it can reach the scratch folders at all.
  const bool other_user_runs = ::geteuid() == 0 && as_other_user("true").status == 0;
  for (const Planting& planting : plantings) {
    SCOPED_TRACE(planting.name);
    if (planting.needs_root && ::geteuid() != 0) {
      std::cout << "skipped (" << planting.name << "): needs root to act as another user\n";
      continue;
    }
    if (planting.other_user_plants && !other_user_runs) {
      std::cout << "skipped (" << planting.name
                << "): another account cannot run a program "
                   "here (the root folder is closed to it)\n";
      continue;
    }
    TempDir root, data, marks;
    ::chmod(marks.path().c_str(), 0777);
    const std::string program = root.file(planting.program);
    fs::create_directories(fs::path(program).parent_path());
    fs::copy_file(testing::vl_path(), program);
    planting.plant(root);

    const std::string mark = marks.file("planted-code-ran");
    testing::ProcessOptions options;
    options.args = {"login", "--server", server.url(), "--code", "demo"};
    options.env = {{"VELMORA_DATA_DIR", data.path()},
                   {"PATH", "/usr/bin:/bin"},
                   {"LD_DEBUG", "libs"},
                   {"VELMORA_DEBUG", "api"},
                   {"VELMORA_PLANTED_MARK", mark}};
    const auto run = testing::run_process(program, options);
    EXPECT_EQ(run.status, 0) << run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0);
    EXPECT_FALSE(testing::exists(mark)) << "the planted library's constructor ran";
    const std::string loaded = loaded_curl(run);
    EXPECT_FALSE(is_own(loaded)) << loaded;
    EXPECT_NE(run.err.find("# the program's own libcurl is not used ("), std::string::npos)
        << run.err.substr(0, 2000);
    ::chmod(root.path().c_str(), 0700);
  }
}

}  // namespace
}  // namespace velmora
