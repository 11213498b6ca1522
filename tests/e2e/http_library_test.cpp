#include <gtest/gtest.h>

#include <filesystem>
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

/// The libcurl the run loaded, "" when none.
std::string loaded_curl(const testing::ProcessResult& result) {
  for (const auto& object : initialised(result)) {
    if (object.find("libcurl") != std::string::npos) return object;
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

/// The program's own libcurl where the program under test looks for it, "" when there is none.
std::string own_curl_of(const std::string& program) {
  const fs::path dir = fs::path(program).parent_path();
  for (const fs::path& candidate :
       {dir / "../lib/velmora/libcurl.so.4", dir / "lib/velmora/libcurl.so.4"}) {
    if (fs::exists(candidate)) return fs::canonical(candidate).string();
  }
  return {};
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
  EXPECT_EQ(fs::canonical(loaded).string(), own);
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
    EXPECT_EQ(loaded.starts_with(root.path()), layout.expect_own) << loaded;
  }
}

}  // namespace
}  // namespace velmora
