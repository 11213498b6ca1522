/*
 * Builds vl's installable and downloadable forms with the real tools (cmake, cpack and the
 * packaging scripts), unpacks them into temporary folders and checks what a user would get. The
 * tests share a pattern: run the packager, stop if it failed, compare the unpacked tree with the
 * expected paths, then start the program from there. Build trees, source tree and version come
 * from constants shared by the tests, so both trees must be built beforehand from matching
 * sources. Tests that need a Windows build, a bundled libcurl or lintian skip themselves where it
 * is absent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "context/settings.hpp"
#include "support/programs.hpp"
#include "support/release.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;

const std::string kSource = VELMORA_SOURCE_DIR;
const std::string kBuild = VELMORA_BUILD_DIR;
const std::string kWindowsBuild = VELMORA_WINDOWS_BUILD_DIR;
// Taken from the settings linked into this test, so a version bump needs no edit here; file names,
// `--version` output and package metadata are all compared with it.
const std::string kVersion = default_settings().version;

ProcessResult run(const std::string& program, std::vector<std::string> args,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(120'000)) {
  testing::ProcessOptions options;
  options.args = std::move(args);
  // A fixed environment with only system folders on PATH and no usable home, so the outcome does
  // not hinge on the developer's own PATH or dotfiles. Programs outside these folders must be
  // given by full path.
  options.env = {
      {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"LC_ALL", "C.UTF-8"}, {"HOME", "/nonexistent"}};
  options.timeout = timeout;
  return testing::run_process(program, options);
}

/// Every file and link under `root`, as "path" or "path -> target", relative to `root`.
std::set<std::string> tree(const std::string& root) {
  // A sorted set makes the comparison independent of the order in which the file system lists
  // entries.
  std::set<std::string> entries;
  // The iterator does not descend into links to folders by default, so such a link is one entry
  // and its target's contents are not listed twice.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).string();
    // Links are tested first because `is_directory` follows them: a link to a folder would
    // otherwise count as a folder and vanish from the result. Real folders are left out, so an
    // empty one does not show up.
    if (entry.is_symlink()) {
      // The target is recorded as stored, not resolved: `bin/velmora -> vl` matches only a
      // relative link, which still works after the tree is moved.
      entries.insert(path + " -> " + fs::read_symlink(entry.path()).string());
    } else if (!entry.is_directory()) {
      entries.insert(path);
    }
  }
  return entries;
}

// Only the output is returned, without the exit status, so callers detect a failure by comparing
// the text.
std::string gunzip(const std::string& path) { return run("/bin/gzip", {"-dc", path}).out; }

/// Runs `program --version` from an installed tree, under both names.
void expect_runs_under_both_names(const std::string& bin) {
  for (const char* name : {"vl", "velmora"}) {
    auto version = run(bin + "/" + name, {"--version"});
    EXPECT_EQ(version.status, 0) << name << ": " << version.err;
    // Compared whole, newline included: for version 1.2.3 the output has to be exactly "velmora
    // 1.2.3\n".
    EXPECT_EQ(version.out, "velmora " + kVersion + "\n") << name;
  }
}

TEST(Install, PutsTheProgramManPageAndCompletionsInTheirPlaces) {
  TempDir prefix;
  auto install = run(VELMORA_CMAKE_COMMAND, {"--install", kBuild, "--prefix", prefix.path()});
  // Fatal, since everything below reads the installed tree and would only add noise after a failed
  // install.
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
      "share/doc/velmora/THIRD_PARTY_NOTICES",
  };
  // Equality in both directions: a file that is newly installed fails this test just as a missing
  // one does, so the list above has to change along with the install rules.
  EXPECT_EQ(tree(prefix.path()), expected);
  // Read through the `velmora.1.gz` link, which shows at once that the link resolves and that the
  // compressed page equals the built one.
  EXPECT_EQ(gunzip(prefix.file("share/man/man1/velmora.1.gz")),
            testing::read_file(kBuild + "/vl.1"));
  EXPECT_NE(testing::read_file(kBuild + "/vl.1").find("\"velmora " + kVersion + "\""),
            std::string::npos)
      << "the man page names the version";
  expect_runs_under_both_names(prefix.file("bin"));
}

TEST(DebianPackage, UnpacksAndRunsAndPassesLintian) {
  TempDir out;
  // `-G` picks the generator whatever the configuration lists, and `-B` sends the package to the
  // temporary folder instead of the build tree.
  auto cpack = run(VELMORA_CPACK_COMMAND,
                   {"-G", "DEB", "--config", kBuild + "/CPackConfig.cmake", "-B", out.path()});
  ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
  const std::string deb = out.file("velmora_" + kVersion + "_amd64.deb");
  ASSERT_TRUE(testing::exists(deb)) << cpack.out;

  auto depends = run("/usr/bin/dpkg-deb", {"-f", deb, "Depends"});
  // A substring match, so a suffixed package name such as `libcurl4t64` passes too.
  EXPECT_NE(depends.out.find("libcurl4"), std::string::npos) << depends.out;
  EXPECT_NE(depends.out.find("libidn2-0"), std::string::npos) << depends.out;

  TempDir root;
  // `-x` only extracts the files: it needs no root, runs no maintainer scripts and installs no
  // dependencies, so the program started below uses the libraries this machine already has.
  auto unpack = run("/usr/bin/dpkg-deb", {"-x", deb, root.path()});
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  const auto files = tree(root.path());
  // Unlike the install test, this only requires the listed paths to be present; further files are
  // allowed.
  for (const char* path :
       {"usr/bin/vl", "usr/bin/velmora -> vl", "usr/share/man/man1/vl.1.gz",
        "usr/share/man/man1/velmora.1.gz -> vl.1.gz", "usr/share/bash-completion/completions/vl",
        "usr/share/bash-completion/completions/velmora -> vl",
        "usr/share/zsh/vendor-completions/_vl", "usr/share/fish/vendor_completions.d/vl.fish",
        "usr/share/doc/velmora/copyright", "usr/share/doc/velmora/THIRD_PARTY_NOTICES"}) {
    EXPECT_TRUE(files.count(path)) << path;
  }
  // Debian's policy: the system's libcurl, never a copy of it.
  for (const auto& path : files) EXPECT_EQ(path.find("libcurl"), std::string::npos) << path;
  expect_runs_under_both_names(root.file("usr/bin"));

  const std::string maintainer = testing::cached_setting(kBuild, "VELMORA_MAINTAINER");
  EXPECT_EQ(run("/usr/bin/dpkg-deb", {"-f", deb, "Maintainer"}).out, maintainer + "\n");
  const std::string copyright = testing::read_file(root.file("usr/share/doc/velmora/copyright"));
  // The newlines on both sides make this match a whole line, not a mention of the licence inside a
  // sentence.
  EXPECT_NE(copyright.find("\nLicense: Apache-2.0\n"), std::string::npos) << copyright;
  EXPECT_NE(copyright.find("Upstream-Contact: " + maintainer + "\n"), std::string::npos);
  EXPECT_NE(gunzip(root.file("usr/share/doc/velmora/changelog.gz")).find(" -- " + maintainer),
            std::string::npos);

  const std::string lintian = testing::find_on_path("lintian");
  // Placed last so that the checks above run without lintian as well; a failure they recorded
  // still fails the test despite the skip.
  if (lintian.empty()) GTEST_SKIP() << "lintian is not installed";
  auto check = run(lintian, {"--no-cfg", deb}, std::chrono::milliseconds(300'000));
  std::istringstream report(check.out);
  // Only error tags count here: a line starting with "W: " passes.
  for (std::string line; std::getline(report, line);) {
    EXPECT_FALSE(line.starts_with("E: ")) << line;
  }
}

/// Runs one of the packaging scripts of the source tree.
ProcessResult package(const std::string& script, std::vector<std::string> args) {
  return run(kSource + "/" + script, std::move(args), std::chrono::milliseconds(300'000));
}

/// Skips the test with the reason when there is no Windows build to package.
#define REQUIRE_WINDOWS_BUILD()                                                          \
  do {                                                                                   \
    if (!fs::exists(kWindowsBuild + "/vl.exe"))                                          \
      GTEST_SKIP() << "no Windows build in " << kWindowsBuild << "; run `make windows`"; \
  } while (false)

TEST(ReleaseArchive, LinuxArchiveUnpacksIntoAFolderThatRuns) {
  // Two folders, so that the archive itself does not appear among the unpacked files.
  TempDir out, scratch;
  const std::string name = "velmora-" + kVersion + "-linux-x86_64";
  const auto built = package("packaging/linux/build-archive", {out.file(name + ".tar.gz"), kBuild});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  const auto unpacked = run("/bin/tar", {"-xzf", out.file(name + ".tar.gz"), "-C", scratch.path()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;

  const std::string top = scratch.file(name);
  EXPECT_EQ(fs::directory_iterator(scratch.path())->path().filename().string(), name)
      << "one folder";
  const auto files = tree(top);
  for (const char* path :
       {"bin/vl", "bin/velmora -> vl", "share/man/man1/vl.1.gz",
        "share/bash-completion/completions/vl", "share/zsh/site-functions/_vl",
        "share/fish/vendor_completions.d/vl.fish", "README.md", "LICENSE", "THIRD_PARTY_NOTICES"}) {
    EXPECT_TRUE(files.count(path)) << path;
  }
  EXPECT_EQ(testing::read_file(top + "/LICENSE"), testing::read_file(kSource + "/LICENSE"));
  // The program's own libcurl travels with it when the build tree has one.
  const bool own_curl = fs::exists(kBuild + "/lib/velmora/libcurl.so.4");
  EXPECT_EQ(files.count("lib/velmora/libcurl.so.4"), own_curl ? 1u : 0u);
  EXPECT_EQ(files.count("share/doc/velmora/copyright.libcurl"), own_curl ? 1u : 0u);
  expect_runs_under_both_names(top + "/bin");
  const auto help = run(top + "/bin/vl", {"--help"});
  EXPECT_EQ(help.status, 0);
  // The built `vl` serves as the reference, so a change to the help text needs no edit here.
  EXPECT_EQ(help.out, run(testing::vl_path(), {"--help"}).out);
}

TEST(ReleaseArchive, WindowsArchiveUnpacksIntoAFolderThatRunsUnderWine) {
  // Has to stand directly in the test body: `GTEST_SKIP` returns from the enclosing function, so
  // from a helper it would not stop the test.
  REQUIRE_WINDOWS_BUILD();
  TempDir out, scratch;
  const std::string name = "velmora-" + kVersion + "-windows-x86_64";
  // Only `vl.exe` is handed over, while the expected tree below also holds `velmora.exe`: the
  // second name is the script's work, as are the `.txt` endings.
  const auto built = package("packaging/windows/build-zip",
                             {out.file(name + ".zip"), kWindowsBuild + "/vl.exe",
                              kSource + "/packaging/windows/README.txt", kSource + "/LICENSE",
                              kSource + "/THIRD_PARTY_NOTICES"});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  const auto unpacked =
      run("/usr/bin/unzip", {"-q", out.file(name + ".zip"), "-d", scratch.path()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;

  const std::string top = scratch.file(name);
  // Listed from the scratch folder rather than `top`, so a stray file beside the single top folder
  // fails too.
  EXPECT_EQ(tree(scratch.path()),
            (std::set<std::string>{name + "/vl.exe", name + "/velmora.exe", name + "/README.txt",
                                   name + "/LICENSE.txt", name + "/THIRD_PARTY_NOTICES.txt"}));
  EXPECT_EQ(testing::read_file(top + "/THIRD_PARTY_NOTICES.txt"),
            testing::read_file(kSource + "/THIRD_PARTY_NOTICES"));
  // The README for Windows users, with the line endings Notepad expects, says what to do next.
  const std::string readme = testing::read_file(top + "/README.txt");
  EXPECT_EQ(readme, testing::windows_readme());
  // The first "\n" must be the second half of the first "\r\n": with "\r\n" at 9, "\n" is at 10
  // and 9 + 1 matches. A bare "\n" at 10 before a "\r\n" at 30 gives 10 against 31. With no line
  // ending at all, `npos + 1` wraps to 0 and the check fails as well.
  EXPECT_EQ(readme.find("\n"), readme.find("\r\n") + 1) << "CRLF line endings";
  for (const char* topic : {"new one", "vl login", "%LOCALAPPDATA%\\velmora\\config.json",
                            "Uninstall", "https://velmora.dev"}) {
    EXPECT_NE(readme.find(topic), std::string::npos) << topic;
  }
  const auto linux_help = run(testing::vl_path(), {"--help"});
  for (const char* program : {"vl.exe", "velmora.exe"}) {
    testing::ProcessOptions options;
    // Wine gets the caller's PATH and HOME instead of the fixed ones in `run`. The fallbacks
    // matter because building a `std::string` from a null `getenv` result is undefined.
    options.env = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                   {"HOME", std::getenv("HOME") ? std::getenv("HOME") : "/nonexistent"}};
    options.timeout = std::chrono::seconds(60);
    // `wine-run` is the process started; the Windows program is its first argument.
    options.args = {top + "/" + program, "--version"};
    const auto version = testing::run_process(kWindowsBuild + "/wine-run", options);
    EXPECT_EQ(version.status, 0) << program << ": " << version.err;
    EXPECT_EQ(version.out, "velmora " + kVersion + "\n") << program;
    options.args = {top + "/" + program, "--help"};
    const auto help = testing::run_process(kWindowsBuild + "/wine-run", options);
    EXPECT_EQ(help.status, 0) << program;
    EXPECT_EQ(help.out, linux_help.out) << program;
  }
}

TEST(Dist, NamesEachArtefactByVersionAndPlatformWithChecksumsThatVerify) {
  REQUIRE_WINDOWS_BUILD();
  if (!std::filesystem::exists(kBuild + "/lib/velmora/libcurl.so.4")) {
    GTEST_SKIP() << "this tree uses the system's libcurl; a release carries vl's own";
  }
  TempDir out;
  const auto dist = package("scripts/dist", {kBuild, kWindowsBuild, out.path()});
  ASSERT_EQ(dist.status, 0) << dist.out << dist.err;
  const std::string prefix = "velmora-" + kVersion + "-";
  // The packages, the npm packages and each platform's bill of materials.
  const std::set<std::string> artefacts{prefix + "debian-amd64.deb",
                                        prefix + "debian-amd64.spdx.json",
                                        prefix + "linux-x86_64.tar.gz",
                                        prefix + "linux-x86_64.spdx.json",
                                        prefix + "npm.tgz",
                                        prefix + "npm-linux-x64.tgz",
                                        prefix + "npm-win32-x64.tgz",
                                        prefix + "windows-x86_64.msi",
                                        prefix + "windows-x86_64.spdx.json",
                                        prefix + "windows-x86_64.zip"};
  // `SHA256SUMS` goes into a copy because it does not list itself; `artefacts` is used again below
  // for the names it must verify.
  auto expected = artefacts;
  expected.insert("SHA256SUMS");
  EXPECT_EQ(tree(out.path()), expected);

  testing::ProcessOptions options;
  options.args = {"-c", "SHA256SUMS"};
  // The checksum file names the artefacts without a folder, so the check has to run where they
  // are.
  options.cwd = out.path();
  auto check = testing::run_process("/usr/bin/sha256sum", options);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  std::string verified;
  // The set yields names in byte order and `sha256sum` reports in file order, so `SHA256SUMS` has
  // to be sorted the same way: `npm-linux-x64.tgz` and `npm-win32-x64.tgz` come before `npm.tgz`,
  // as "-" sorts before ".".
  for (const auto& name : artefacts) verified += name + ": OK\n";
  EXPECT_EQ(check.out, verified);

  // The installer says what it is and under which licence.
  const auto summary =
      run("/usr/bin/msiinfo", {"suminfo", out.file(prefix + "windows-x86_64.msi")});
  EXPECT_NE(summary.out.find("Comments: Apache-2.0"), std::string::npos) << summary.out;
  // Its entry in Settings > Apps names the publisher and links to the documentation.
  const auto properties =
      run("/usr/bin/msiinfo", {"export", out.file(prefix + "windows-x86_64.msi"), "Property"}).out;
  for (const std::string& row :
       std::vector<std::string>{"ProductName\tvelmora", "ProductVersion\t" + kVersion,
                                "ARPHELPLINK\thttps://velmora.dev",
                                "ARPURLINFOABOUT\thttps://velmora.dev", "Manufacturer\t"}) {
    // The exported table has one tab-separated row per property. The leading newline anchors the
    // match to the start of a row, while the end stays open: `Manufacturer\t` accepts any
    // publisher.
    EXPECT_NE(properties.find("\n" + row), std::string::npos) << row << " in\n" << properties;
  }
  // Both Windows packages carry the README for Windows users, not the developers' one.
  EXPECT_EQ(run("/usr/bin/unzip", {"-p", out.file(prefix + "windows-x86_64.zip"),
                                   "velmora-" + kVersion + "-windows-x86_64/README.txt"})
                .out,
            testing::windows_readme());

  // A damaged artefact fails the check.
  { std::ofstream(out.file(prefix + "windows-x86_64.zip"), std::ios::app) << "x"; }
  // The braces around the stream above close it, so the extra byte is written out before
  // `sha256sum` reads the archive again with the same options.
  check = testing::run_process("/usr/bin/sha256sum", options);
  EXPECT_NE(check.status, 0);
  EXPECT_NE(check.out.find(prefix + "windows-x86_64.zip: FAILED"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace velmora
