#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/programs.hpp"
#include "support/release.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

// The Windows installer as a user meets it: built from the Windows build's vl.exe, installed,
// upgraded and removed by Wine's msiexec in a Wine prefix made for the test.

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;

const std::string kSource = VELMORA_SOURCE_DIR;
const std::string kWindowsBuild = VELMORA_WINDOWS_BUILD_DIR;

std::string host_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

/// A Wine prefix of its own, made on construction; its Wine server is ended with it.
class ScratchWine {
 public:
  ScratchWine() {
    env_ = {{"WINEPREFIX", dir_.file("prefix")},
            {"WINEDEBUG", "-all"},
            // No .NET or HTML engine installers, and no menu entries in the host's home.
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
            {"PATH", host_variable("PATH")},
            {"HOME", host_variable("HOME")}};
    ready_ = run({"wineboot", "--init"}, std::chrono::seconds(180)).status == 0;
  }
  ~ScratchWine() {
    testing::ProcessOptions options;
    options.args = {"-k"};
    options.env = env_;
    testing::run_process(testing::find_on_path("wineserver"), options);
  }
  ScratchWine(const ScratchWine&) = delete;
  ScratchWine& operator=(const ScratchWine&) = delete;

  bool ready() const { return ready_; }

  /// Runs a program inside the prefix (`wine args...`).
  ProcessResult run(std::vector<std::string> args,
                    std::chrono::milliseconds timeout = std::chrono::seconds(120)) const {
    testing::ProcessOptions options;
    options.args = std::move(args);
    options.env = env_;
    options.timeout = timeout;
    return testing::run_process(testing::find_on_path("wine"), options);
  }

  /// A command line of the command interpreter, as typed into a new console.
  ProcessResult cmd(const std::string& line) const { return run({"cmd", "/c", line}); }

  /// The Linux path of the Windows path `path` on drive C: or Z: of this prefix.
  std::string host_path(std::string path) const {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    if (path.starts_with("Z:")) return path.substr(2);
    return dir_.file("prefix/drive_c") + path.substr(2);
  }

  /// The user's PATH as the registry holds it, split at ';' (empty entries left out).
  std::vector<std::string> user_path() const {
    const auto query = run({"reg", "query", "HKCU\\Environment", "/v", "PATH"});
    std::vector<std::string> entries;
    const auto type = query.out.find("REG_");
    if (type == std::string::npos) return entries;
    const auto value = query.out.find_first_not_of(' ', query.out.find(' ', type));
    if (value == std::string::npos) return entries;
    std::istringstream list(trim(query.out.substr(value)));
    for (std::string entry; std::getline(list, entry, ';');) {
      if (!entry.empty()) entries.push_back(entry);
    }
    return entries;
  }

  /// The versions of the uninstall entries named velmora, for this user and for the machine
  /// (Wine keeps a per-user package's entry under the machine's key).
  /// The values of velmora's entry among the installed programs (Settings > Apps), by name.
  std::map<std::string, std::string> uninstall_entry() const {
    std::map<std::string, std::string> values;
    for (const char* root : {"HKCU", "HKLM"}) {
      const auto query = run(
          {"reg", "query",
           std::string(root) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s"});
      std::istringstream lines(query.out);
      std::map<std::string, std::string> key;
      const auto take = [&] {
        if (key["DisplayName"] == "velmora") values = key;
        key.clear();
      };
      for (std::string line; std::getline(lines, line);) {
        line = trim(line);
        line.erase(0, line.find_first_not_of(' '));
        if (line.starts_with("HKEY_")) take();
        const auto type = line.find("    REG_SZ    ");
        if (type != std::string::npos) key[line.substr(0, type)] = line.substr(type + 14);
      }
      take();
    }
    return values;
  }

  std::vector<std::string> installed_versions() const {
    std::vector<std::string> versions;
    for (const char* root : {"HKCU", "HKLM"}) {
      const auto query = run(
          {"reg", "query",
           std::string(root) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s"});
      std::istringstream lines(query.out);
      bool velmora = false;
      for (std::string line; std::getline(lines, line);) {
        line = trim(line);
        if (line.starts_with("HKEY_")) velmora = false;
        if (line.find("DisplayName") != std::string::npos) {
          velmora = line.ends_with("REG_SZ    velmora");
        }
        const auto version = line.find("DisplayVersion    REG_SZ    ");
        if (velmora && version != std::string::npos) {
          versions.push_back(line.substr(version + 28));
        }
      }
    }
    return versions;
  }

 private:
  TempDir dir_;
  std::map<std::string, std::string> env_;
  bool ready_ = false;
};

std::string windows_path(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

/// `version` with its last number one higher ("0.2.3" -> "0.2.4").
std::string next_version(const std::string& version) {
  const auto dot = version.rfind('.');
  return version.substr(0, dot + 1) + std::to_string(std::stoi(version.substr(dot + 1)) + 1);
}

/// Builds the installer of the Windows build's vl.exe for `version` with `readme` as its README.
ProcessResult build_msi(const std::string& out, const std::string& version,
                        const std::string& readme) {
  testing::ProcessOptions options;
  options.args = {out,
                  version,
                  "velmora developers",
                  kWindowsBuild + "/vl.exe",
                  readme,
                  kSource + "/LICENSE",
                  kSource + "/THIRD_PARTY_NOTICES"};
  options.env = {{"PATH", host_variable("PATH")}};
  options.timeout = std::chrono::seconds(60);
  return testing::run_process(kSource + "/packaging/windows/build-msi", options);
}

std::string without_final_backslash(std::string path) {
  if (path.ends_with('\\')) path.pop_back();
  return path;
}

TEST(WindowsInstaller, InstallsForTheUserUpgradesAndUninstallsLeavingTheData) {
  if (!fs::exists(kWindowsBuild + "/vl.exe")) {
    GTEST_SKIP() << "no Windows build in " << kWindowsBuild << "; run `make windows`";
  }
  for (const char* tool : {"wine", "wineserver", "wixl", "msibuild"}) {
    if (testing::find_on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string version = testing::cached_setting(kWindowsBuild, "CMAKE_PROJECT_VERSION");
  ASSERT_FALSE(version.empty());
  const std::string newer = next_version(version);

  TempDir packages;
  testing::write_file(packages.file("newer-readme.txt"), "the newer README\n");
  const std::string first = packages.file("first.msi"), rebuilt = packages.file("rebuilt.msi"),
                    upgrade = packages.file("upgrade.msi");
  for (const auto& [msi, msi_version, readme] :
       {std::tuple{first, version, kSource + "/packaging/windows/README.txt"},
        std::tuple{rebuilt, version, kSource + "/packaging/windows/README.txt"},
        std::tuple{upgrade, newer, packages.file("newer-readme.txt")}}) {
    const auto built = build_msi(msi, msi_version, readme);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
  }

  const ScratchWine wine;
  ASSERT_TRUE(wine.ready()) << "wineboot failed";
  // A PATH of the user's own, which the installer appends to and the uninstall keeps.
  ASSERT_EQ(
      wine.run({"reg", "add", "HKCU\\Environment", "/v", "PATH", "/d", "C:\\mine", "/f"}).status,
      0);
  const std::string local = trim(wine.cmd("echo %LOCALAPPDATA%").out);
  ASSERT_TRUE(local.starts_with("C:\\")) << local;
  const std::string folder = local + "\\Programs\\velmora";
  const std::string installed = wine.host_path(folder);

  const auto install = [&](const std::string& msi) {
    const auto result = wine.run({"msiexec", "/i", windows_path(msi), "/qn"});
    EXPECT_EQ(result.status, 0) << msi << ": " << result.out << result.err;
  };
  const auto expect_one_path_entry = [&](const std::string& when) {
    auto entries = wine.user_path();
    for (auto& entry : entries) entry = without_final_backslash(entry);
    EXPECT_EQ(entries, (std::vector<std::string>{"C:\\mine", folder})) << when;
  };

  install(first);
  for (const char* name :
       {"vl.exe", "velmora.exe", "README.txt", "LICENSE.txt", "THIRD_PARTY_NOTICES.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(installed + "/" + name)) << name;
  }
  // A new console finds both names along the user's PATH.
  for (const char* name : {"vl", "velmora"}) {
    const auto run = wine.cmd(std::string(name) + " --version");
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(trim(run.out), "velmora " + version) << name;
  }
  expect_one_path_entry("installed");
  EXPECT_EQ(wine.installed_versions(), std::vector<std::string>{version});
  // Beside the program, the README for Windows users, with Windows line endings.
  EXPECT_EQ(testing::read_file(installed + "/README.txt"), testing::windows_readme());
  // The entry of Settings > Apps: publisher, version and the links to the documentation.
  const auto entry = wine.uninstall_entry();
  for (const auto& [name, value] :
       std::map<std::string, std::string>{{"DisplayName", "velmora"},
                                          {"DisplayVersion", version},
                                          {"Publisher", "velmora developers"},
                                          {"HelpLink", "https://velmora.dev"},
                                          {"URLInfoAbout", "https://velmora.dev"}}) {
    EXPECT_EQ(entry.contains(name) ? entry.at(name) : "(none)", value) << name;
  }

  install(first);
  install(rebuilt);
  expect_one_path_entry("installed again");
  EXPECT_EQ(wine.installed_versions(), std::vector<std::string>{version});

  install(upgrade);
  expect_one_path_entry("upgraded");
  EXPECT_EQ(wine.installed_versions(), std::vector<std::string>{newer});
  EXPECT_EQ(testing::read_file(installed + "/README.txt"), "the newer README\r\n");
  EXPECT_TRUE(fs::is_regular_file(installed + "/vl.exe"));
  // Wine's uninstall of the older version, run inside the upgrade, takes the entry out but leaves
  // its separator ("C:\\mine;"), so the newer one's entry follows an empty one; Wine's command
  // interpreter stops its search there (Windows' does not). The program is looked for along the
  // user's PATH the way CreateProcess and SearchPath do it.
  const auto upgraded = wine.run({"vl", "--version"});
  EXPECT_EQ(trim(upgraded.out), "velmora " + version)
      << "status " << upgraded.status << ": " << upgraded.err;

  const std::string data = wine.host_path(local + "\\velmora");
  fs::create_directories(data);
  testing::write_file(data + "/config.json", "{\"apiUrl\": \"https://example.test\"}\n", 0600);
  const auto removed = wine.run({"msiexec", "/x", windows_path(upgrade), "/qn"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_FALSE(fs::exists(installed + "/vl.exe"));
  EXPECT_FALSE(fs::exists(installed + "/velmora.exe"));
  EXPECT_EQ(wine.user_path(), std::vector<std::string>{"C:\\mine"});
  EXPECT_TRUE(wine.installed_versions().empty());
  // Wine's command interpreter ends with status 0 after an unknown command: what it prints tells.
  EXPECT_EQ(wine.cmd("vl --version").out.find("velmora"), std::string::npos);
  EXPECT_EQ(testing::read_file(data + "/config.json"), "{\"apiUrl\": \"https://example.test\"}\n");
}

}  // namespace
}  // namespace velmora
