#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "context/settings.hpp"
#include "support/programs.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;

const std::string kSource = VELMORA_SOURCE_DIR;
const std::string kBuild = VELMORA_BUILD_DIR;
const std::string kVersion = default_settings().version;

ProcessResult run(const std::string& program, std::vector<std::string> args,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(120'000)) {
  testing::ProcessOptions options;
  options.args = std::move(args);
  options.env = {
      {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"LC_ALL", "C.UTF-8"}, {"HOME", "/nonexistent"}};
  options.timeout = timeout;
  return testing::run_process(program, options);
}

/// Every file and link under `root`, as "path" or "path -> target", relative to `root`.
std::set<std::string> tree(const std::string& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      entries.insert(path + " -> " + fs::read_symlink(entry.path()).string());
    } else if (!entry.is_directory()) {
      entries.insert(path);
    }
  }
  return entries;
}

std::string gunzip(const std::string& path) { return run("/bin/gzip", {"-dc", path}).out; }

/// Runs `program --version` from an installed tree, under both names.
void expect_runs_under_both_names(const std::string& bin) {
  for (const char* name : {"vl", "velmora"}) {
    auto version = run(bin + "/" + name, {"--version"});
    EXPECT_EQ(version.status, 0) << name << ": " << version.err;
    EXPECT_EQ(version.out, "velmora " + kVersion + "\n") << name;
  }
}

TEST(Install, PutsTheProgramManPageAndCompletionsInTheirPlaces) {
  TempDir prefix;
  auto install = run(VELMORA_CMAKE_COMMAND, {"--install", kBuild, "--prefix", prefix.path()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::set<std::string> expected{
      "bin/vl",
      "bin/velmora -> vl",
      "share/man/man1/vl.1.gz",
      "share/man/man1/velmora.1.gz -> vl.1.gz",
      "share/bash-completion/completions/vl",
      "share/bash-completion/completions/velmora -> vl",
      "share/zsh/site-functions/_vl",
      "share/fish/vendor_completions.d/vl.fish",
      "share/fish/vendor_completions.d/velmora.fish -> vl.fish",
      "share/doc/velmora/copyright",
      "share/doc/velmora/changelog.gz",
  };
  EXPECT_EQ(tree(prefix.path()), expected);
  EXPECT_EQ(gunzip(prefix.file("share/man/man1/velmora.1.gz")),
            testing::read_file(kSource + "/doc/vl.1"));
  expect_runs_under_both_names(prefix.file("bin"));
}

TEST(DebianPackage, UnpacksAndRunsAndPassesLintian) {
  TempDir out;
  auto cpack = run(VELMORA_CPACK_COMMAND,
                   {"-G", "DEB", "--config", kBuild + "/CPackConfig.cmake", "-B", out.path()});
  ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
  const std::string deb = out.file("velmora_" + kVersion + "_amd64.deb");
  ASSERT_TRUE(testing::exists(deb)) << cpack.out;

  auto depends = run("/usr/bin/dpkg-deb", {"-f", deb, "Depends"});
  EXPECT_NE(depends.out.find("libcurl4"), std::string::npos) << depends.out;
  EXPECT_NE(depends.out.find("libidn2-0"), std::string::npos) << depends.out;

  TempDir root;
  auto unpack = run("/usr/bin/dpkg-deb", {"-x", deb, root.path()});
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  const auto files = tree(root.path());
  for (const char* path :
       {"usr/bin/vl", "usr/bin/velmora -> vl", "usr/share/man/man1/vl.1.gz",
        "usr/share/man/man1/velmora.1.gz -> vl.1.gz", "usr/share/bash-completion/completions/vl",
        "usr/share/bash-completion/completions/velmora -> vl",
        "usr/share/zsh/vendor-completions/_vl", "usr/share/fish/vendor_completions.d/vl.fish",
        "usr/share/doc/velmora/copyright"}) {
    EXPECT_TRUE(files.count(path)) << path;
  }
  expect_runs_under_both_names(root.file("usr/bin"));

  const std::string lintian = testing::find_on_path("lintian");
  if (lintian.empty()) GTEST_SKIP() << "lintian is not installed";
  auto check = run(lintian, {"--no-cfg", deb}, std::chrono::milliseconds(300'000));
  std::istringstream report(check.out);
  for (std::string line; std::getline(report, line);) {
    EXPECT_FALSE(line.starts_with("E: ")) << line;
  }
}

}  // namespace
}  // namespace velmora
