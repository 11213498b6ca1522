#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/browser/browser.hpp"
#include "support/map_environment.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

/// Waits up to ten seconds for a detached program to leave its record; "" when none came.
std::string record_of(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    const std::string text = testing::read_file(path);
    if (text.ends_with("\n")) return text;
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

TEST(RealBrowser, WslOpensTheWindowsBrowserNeverThroughCmd) {
  const std::string url = "https://auth.example/oauth/authorize?a=1&b=2";
  const struct {
    std::map<std::string, std::string> env;  // besides PATH
    std::string interop_entry;               // the binfmt entry WSL registered, "" for none
    std::vector<std::string> programs;       // fake openers on the search path
    std::string opened_by;
  } cases[] = {
      {{{"WSL_DISTRO_NAME", "Ubuntu"}}, "", {"wslview", "explorer.exe", "xdg-open"}, "wslview"},
      {{{"WSL_INTEROP", "/run/WSL/1_interop"}}, "", {"explorer.exe", "xdg-open"}, "explorer.exe"},
      // Under sudo the variables are gone; the entry, under either of its names, remains.
      {{}, "WSLInterop", {"explorer.exe", "xdg-open"}, "explorer.exe"},
      {{}, "WSLInterop-late", {"wslview", "xdg-open"}, "wslview"},
      {{{"WSL_DISTRO_NAME", "Ubuntu"}}, "", {"xdg-open"}, "xdg-open"},
      // Outside WSL the Windows openers are nobody's business.
      {{{"DISPLAY", ":0"}}, "", {"wslview", "explorer.exe", "xdg-open"}, "xdg-open"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string bin = dir.file("bin");
    std::filesystem::create_directories(bin);
    // Each fake notes its name and arguments; `cmd.exe` is there to show it is never used.
    std::vector<std::string> programs = c.programs;
    programs.emplace_back("cmd.exe");
    for (const auto& name : programs) {
      testing::write_file(
          bin + "/" + name,
          "#!/bin/sh\nprintf '%s\\n' \"" + name + " $*\" >> \"" + dir.file("record") + "\"\n",
          0755);
    }
    std::map<std::string, std::string> values = c.env;
    values["PATH"] = bin;
    const MapEnvironment env(values);
    const std::string interop = dir.file("WSLInterop");
    if (!c.interop_entry.empty()) testing::write_file(dir.file(c.interop_entry), "enabled\n");
    RealBrowser browser(env, interop);
    // Inside WSL a browser opens without a display.
    EXPECT_EQ(browser.can_open(), values.size() > 1 || !c.interop_entry.empty()) << c.opened_by;
    Browser& opener = browser;
    opener.open(url);
    EXPECT_EQ(record_of(dir.file("record")), c.opened_by + " " + url + "\n") << c.opened_by;
  }
}

/// Runs the test from `folder` and goes back to where it was.
struct InFolder {
  explicit InFolder(const std::string& folder) : before(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(before); }
  std::filesystem::path before;
};

TEST(RealBrowser, EmptyAndRelativeEntriesOfThePathNeverFindALauncher) {
  const std::string url = "https://auth.example/authorize?a=1";
  const struct {
    const char* name;
    std::map<std::string, std::string> env;  // besides PATH
    const char* launcher;
  } cases[] = {
      {"wslview", {{"WSL_DISTRO_NAME", "Ubuntu"}}, "wslview"},
      {"explorer.exe", {{"WSL_DISTRO_NAME", "Ubuntu"}}, "explorer.exe"},
      {"xdg-open", {{"DISPLAY", ":0"}}, "xdg-open"},
      {"a bare name in $BROWSER", {{"BROWSER", "firefox %s"}}, "firefox"},
  };
  std::vector<std::unique_ptr<testing::TempDir>> dirs;
  for (const auto& c : cases) {
    for (const char* path : {"", "::/nonexistent", ".", "/nonexistent:sub"}) {
      auto& dir = *dirs.emplace_back(std::make_unique<testing::TempDir>());
      // The same planted launcher in the current folder and in a folder below it.
      std::filesystem::create_directories(dir.file("sub"));
      for (const std::string& folder : {dir.path(), dir.file("sub")}) {
        testing::write_file(folder + "/" + c.launcher,
                            "#!/bin/sh\necho planted >> \"" + dir.file("record") + "\"\n", 0755);
      }
      testing::write_file(dir.file("case"), std::string(c.name) + ", PATH=\"" + path + "\"");
      std::map<std::string, std::string> values = c.env;
      values["PATH"] = path;
      const MapEnvironment env(values);
      InFolder here(dir.path());
      RealBrowser browser(env, dir.file("no-interop-file"));
      Browser& opener = browser;
      opener.open(url);
    }
  }
  // A started launcher leaves its record within milliseconds; one wait serves every case.
  std::this_thread::sleep_for(300ms);
  for (const auto& dir : dirs) {
    EXPECT_FALSE(testing::exists(dir->file("record")))
        << "a launcher from the current folder ran: " << testing::read_file(dir->file("case"));
  }
}

}  // namespace
}  // namespace velmora
