#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "support/fake_clock.hpp"
#include "support/map_environment.hpp"
#include "support/memory_console.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

/// A browser that records what it was started on, and can act on it.
class RecordingBrowser final : public Browser {
 public:
  std::vector<std::string> opened;
  std::function<void(const std::string&)> on_open;
  /// What `can_open` answers: false plays a machine without a browser (an SSH session).
  bool available = true;
  bool can_open() const override { return available; }

 private:
  void launch(std::string_view url) override {
    opened.emplace_back(url);
    if (on_open) on_open(std::string(url));
  }
};

/// A process runner that records launches instead of starting anything.
class RecordingProcessRunner final : public ProcessRunner {
 public:
  Result<ExitStatus> replace(const LaunchRequest& request, const Environment&) override {
    launches.push_back(request);
    replaced.push_back(true);
    return status;
  }
  Result<ExitStatus> run(const LaunchRequest& request, const Environment&) override {
    launches.push_back(request);
    replaced.push_back(false);
    return status;
  }
  std::vector<LaunchRequest> launches;
  std::vector<bool> replaced;
  ExitStatus status = 0;
};

/// Everything a command needs, in memory: a console with chosen terminal flags, a map
/// environment whose VELMORA_DATA_DIR points into a temporary directory, a fake clock, a
/// recording browser and process runner, and the default settings.
struct TestContext {
  TempDir dir;
  MemoryConsole console;
  MapEnvironment env;
  FakeClock clock;
  RecordingBrowser browser;
  RecordingProcessRunner processes;
  Settings settings = default_settings();
  Context ctx{console, env, clock, browser, processes, settings};

  TestContext() { env.set("VELMORA_DATA_DIR", dir.path()); }
  explicit TestContext(bool in_tty, bool out_tty, bool err_tty)
      : console(in_tty, out_tty, err_tty) {
    env.set("VELMORA_DATA_DIR", dir.path());
  }
  /// Closes the connections the commands kept alive, so a test server stopped after this
  /// need not wait for them to time out.
  void close_connections() { ctx.http_connections = std::make_shared<HttpConnections>(); }
  /// Where `config.json` lives for this context.
  std::string config_file() const { return dir.path() + "/velmora/config.json"; }
};

}  // namespace velmora::testing
