#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/devserver.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

// vl.exe of the Windows build, run under Wine against the stand-in service on Linux, must print
// exactly what the Linux program prints.

namespace velmora {
namespace {

using testing::DevServer;
using testing::ProcessResult;
using testing::TempDir;
namespace fs = std::filesystem;

const std::string kWindowsBuild = VELMORA_WINDOWS_BUILD_DIR;

/// A Linux path as Windows programs under Wine see it (Wine's drive Z: is the root).
std::string wine_path(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string host_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

/// One program (Linux `vl` or `vl.exe` under Wine) with a data directory of its own.
struct Machine {
  bool windows;
  TempDir data;
  TempDir bin;  // the agents it finds on its search path
  std::map<std::string, std::string> env;

  explicit Machine(bool on_windows) : windows(on_windows) {
    env = {{"NO_COLOR", "1"}, {"COLUMNS", "100"}};
    if (!windows) {
      env["VELMORA_DATA_DIR"] = data.path();
      env["PATH"] = bin.path();
      return;
    }
    env["VELMORA_DATA_DIR"] = wine_path(data.path());
    // Wine itself needs the host's PATH and HOME; the program's PATH is Wine's own with WINEPATH
    // in front.
    env["PATH"] = host_variable("PATH");
    env["HOME"] = host_variable("HOME");
    env["WINEPATH"] = wine_path(bin.path());
  }

  ProcessResult vl(std::vector<std::string> args,
                   const std::map<std::string, std::string>& extra = {}) const {
    auto all = env;
    for (const auto& [name, value] : extra) all[name] = value;
    if (!windows) return testing::run_vl(std::move(args), all);
    testing::ProcessOptions options;
    options.args = {kWindowsBuild + "/vl.exe"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = all;
    options.timeout = std::chrono::seconds(60);
    return testing::run_process(kWindowsBuild + "/wine-run", options);
  }
  std::string config_text() const { return testing::read_file(data.file("velmora/config.json")); }
};

/// Skips the test with the reason when there is no Windows build to run.
#define REQUIRE_WINDOWS_BUILD()                                                             \
  do {                                                                                      \
    if (!fs::exists(kWindowsBuild + "/vl.exe") || !fs::exists(kWindowsBuild + "/wine-run")) \
      GTEST_SKIP() << "no Windows build in " << kWindowsBuild << "; run `make windows`";    \
  } while (false)

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(WindowsProgram, PrintsByteForByteWhatTheLinuxProgramPrints) {
  REQUIRE_WINDOWS_BUILD();
  DevServer linux_server, windows_server;
  const Machine linux_machine(false), windows_machine(true);
  const std::vector<std::vector<std::string>> steps = {
      {"--help"},
      {"version", "extra"},
      {"-v"},
      {"Codex"},
      {"doctor"},
      {},
      {"naked", "--version"},
      {"org", "list"},
      {"login", "--server", "{server}", "--code", "demo"},
      {},
      {"accounts"},
      {"org"},
      {"org", "list"},
      {"doctor"},
      {"remove", "nobody", "--yes"},
      {"logout"},
      {"logout"},
      {"usage"},
  };
  for (const auto& step : steps) {
    ProcessResult results[2];
    const DevServer* servers[2] = {&linux_server, &windows_server};
    const Machine* machines[2] = {&linux_machine, &windows_machine};
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> args;
      for (const auto& arg : step) args.push_back(arg == "{server}" ? servers[i]->url() : arg);
      results[i] = machines[i]->vl(args);
      // The two stand-ins differ only in their port.
      results[i].out = replace_all(results[i].out, servers[i]->url(), "{server}");
      results[i].err = replace_all(results[i].err, servers[i]->url(), "{server}");
    }
    std::string name = "vl";
    for (const auto& arg : step) name += " " + arg;
    EXPECT_EQ(results[1].status, results[0].status) << name << "\n" << results[1].err;
    EXPECT_EQ(results[1].out, results[0].out) << name;
    EXPECT_EQ(results[1].err, results[0].err) << name;
  }
}

TEST(WindowsProgram, DamagedConfigurationIsReportedTheSameWay) {
  REQUIRE_WINDOWS_BUILD();
  const Machine linux_machine(false), windows_machine(true);
  for (const Machine* machine : {&linux_machine, &windows_machine}) {
    fs::create_directories(machine->data.file("velmora"));
    testing::write_file(machine->data.file("velmora/config.json"), "{\"apiUrl\": 1}\n", 0600);
  }
  const auto on_linux = linux_machine.vl({"usage"});
  const auto on_windows = windows_machine.vl({"usage"});
  EXPECT_EQ(on_windows.status, 1);
  EXPECT_EQ(on_windows.status, on_linux.status);
  EXPECT_EQ(on_windows.out, on_linux.out);
  EXPECT_EQ(on_windows.err, on_linux.err);
  EXPECT_EQ(windows_machine.config_text(), "{\"apiUrl\": 1}\n") << "left as it was";
}

TEST(WindowsProgram, ADrippingServiceEndsAtTheTimeOutWithTheLinuxSentence) {
  REQUIRE_WINDOWS_BUILD();
  // Each read is quick (one byte a second) but the answer takes longer than a request may.
  DevServer servers[2];
  const Machine machines[2] = {Machine(false), Machine(true)};
  for (int i = 0; i < 2; ++i) {
    const auto login = machines[i].vl({"login", "--server", servers[i].url(), "--code", "demo"});
    ASSERT_EQ(login.status, 0) << login.err;
    servers[i].inject_fault("GET", "/api/velmora/accounts", "drip", 2, "", 0, "", 1000);
  }
  // Both at once: each waits out two whole time-outs.
  auto on_linux = std::async(std::launch::async, [&] { return machines[0].vl({"accounts"}); });
  const ProcessResult on_windows = machines[1].vl({"accounts"});
  const ProcessResult linux_run = on_linux.get();
  EXPECT_LT(on_windows.elapsed, std::chrono::seconds(25));
  EXPECT_NE(on_windows.status, 0);
  EXPECT_EQ(on_windows.status, linux_run.status);
  EXPECT_EQ(on_windows.out, linux_run.out);
  EXPECT_EQ(replace_all(on_windows.err, servers[1].url(), "{server}"),
            replace_all(linux_run.err, servers[0].url(), "{server}"));
  EXPECT_NE(linux_run.err, "");
}

/// Installs the stand-in agent as `name`.exe in the machine's agent folder, ending with `status`.
void install_agent(const Machine& machine, const std::string& name, int status) {
  fs::copy_file(kWindowsBuild + "/tests/velmora_fake_agent.exe", machine.bin.file(name + ".exe"),
                fs::copy_options::overwrite_existing);
  testing::write_file(machine.bin.file(name + ".status"), std::to_string(status));
}

nlohmann::json agent_record(const Machine& machine, const std::string& name) {
  return nlohmann::json::parse(testing::read_file(machine.bin.file(name + ".record")), nullptr,
                               false);
}

TEST(WindowsProgram, SignsInAndStartsAgentsPassingTheirExitStatus) {
  REQUIRE_WINDOWS_BUILD();
  DevServer server;
  const Machine machine(true);
  install_agent(machine, "codex", 3);

  const auto login = machine.vl({"login", "--server", server.url(), "--code", "demo"});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "Signed in to velmora.\n");
  const auto config = nlohmann::json::parse(machine.config_text(), nullptr, false);
  ASSERT_TRUE(config.is_object());
  ASSERT_FALSE(config["routeToken"].get<std::string>().empty());

  const auto codex = machine.vl({"codex", "exec", "two words", "quote \" and \\"});
  EXPECT_EQ(codex.status, 3) << codex.err;
  EXPECT_EQ(codex.out, "");
  auto record = agent_record(machine, "codex");
  ASSERT_TRUE(record.is_object()) << "the agent did not run";
  const auto args = record["args"].get<std::vector<std::string>>();
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args.front(), "exec");
  EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
            (std::vector<std::string>{"two words", "quote \" and \\"}));
  EXPECT_EQ(record["env"].value("VELMORA_ROUTE_TOKEN", ""), config["routeToken"]);
  // Codex asks vl.exe itself for the token, by its absolute Windows path in a TOML string
  // (backslashes doubled), with the hidden word; never through cmd.exe.
  ASSERT_GE(args.size(), 9u);
  const std::string& auth = args[8];
  const std::string head = "model_providers.velmora.auth={command=\"";
  const std::string tail =
      R"(\\vl.exe",args=["__route-token"],timeout_ms=60000,refresh_interval_ms=0})";
  ASSERT_TRUE(auth.starts_with(head) && auth.ends_with(tail)) << auth;
  const std::string helper = auth.substr(head.size(), auth.size() - head.size() - tail.size());
  EXPECT_TRUE(helper.size() > 3 && std::isalpha(static_cast<unsigned char>(helper[0])) &&
              helper.substr(1, 3) == ":\\\\")
      << helper;

  // The helper word answers under Wine as on Linux: the token, renewed once refused.
  const auto token = machine.vl({"__route-token"});
  EXPECT_EQ(token.status, 0) << token.err;
  EXPECT_EQ(token.out, config["routeToken"].get<std::string>() + "\n");
  server.expire_route_tokens();
  const auto renewed = machine.vl({"__route-token"});
  EXPECT_EQ(renewed.status, 0) << renewed.err;
  const auto after = nlohmann::json::parse(machine.config_text(), nullptr, false);
  EXPECT_NE(after["routeToken"], config["routeToken"]);
  EXPECT_EQ(renewed.out, after["routeToken"].get<std::string>() + "\n");

  // The real Codex without the service: the family's variables are gone whatever their case.
  testing::write_file(machine.bin.file("codex.status"), "7");
  const auto naked =
      machine.vl({"naked", "--flag", "a b"},
                 {{"Velmora_Route_Token", "vlr_user"}, {"VL_POLICY", "p"}, {"KEEP_ME", "1"}});
  EXPECT_EQ(naked.status, 7);
  EXPECT_EQ(naked.err, "");
  record = agent_record(machine, "codex");
  EXPECT_EQ(record["args"], nlohmann::json({"--flag", "a b"}));
  for (const auto& [name, value] : record["env"].items()) {
    for (const char* scrubbed : {"VELMORA_ROUTE_TOKEN", "VL_POLICY", "VELMORA_DATA_DIR"}) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_NE(upper, scrubbed) << name << "=" << value.get<std::string>();
    }
  }
  EXPECT_EQ(record["env"].value("KEEP_ME", ""), "1");
}

/// The command shim npm writes for a package's `node` script, as `codex.cmd` runs it.
std::string npm_shim(const std::string& script) {
  return "@ECHO off\r\nGOTO start\r\n:find_dp0\r\nSET dp0=%~dp0\r\nEXIT /b\r\n:start\r\n"
         "SETLOCAL\r\nCALL :find_dp0\r\n\r\nIF EXIST \"%dp0%\\node.exe\" (\r\n"
         "  SET \"_prog=%dp0%\\node.exe\"\r\n) ELSE (\r\n  SET \"_prog=node\"\r\n"
         "  SET PATHEXT=%PATHEXT:;.JS;=;%\r\n)\r\n\r\n"
         "endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & \"%_prog%\"  \"%dp0%\\" +
         script + "\" %*\r\n";
}

TEST(WindowsProgram, StartsAnAgentInstalledByNpmAsNodeWithItsScript) {
  REQUIRE_WINDOWS_BUILD();
  const Machine machine(true);
  // A global npm install: the shim, the package beside it, and (here) no codex.exe anywhere.
  fs::create_directories(machine.bin.file("node_modules/@openai/codex/bin"));
  testing::write_file(machine.bin.file("node_modules/@openai/codex/bin/codex.js"), "// codex\n");
  testing::write_file(machine.bin.file("codex.cmd"),
                      npm_shim("node_modules\\@openai\\codex\\bin\\codex.js"));
  const std::string script =
      wine_path(machine.bin.path()) + "\\node_modules\\@openai\\codex\\bin\\codex.js";
  // What the command interpreter would have read again arrives as it was typed.
  const std::vector<std::string> typed = {
      "two words", "quote \" and \\", "100%", "%PATH%", "a^b", "x & y", "!x!", "\"&\"|<>", ""};
  std::vector<std::string> args = {"naked"};
  args.insert(args.end(), typed.begin(), typed.end());
  std::vector<std::string> expected = {script};
  expected.insert(expected.end(), typed.begin(), typed.end());

  // The node.exe beside the shim is preferred, as the shim itself does.
  TempDir elsewhere;
  install_agent(machine, "node", 5);
  fs::copy_file(machine.bin.file("node.exe"), elsewhere.file("node.exe"));
  const std::string both = wine_path(elsewhere.path()) + ";" + wine_path(machine.bin.path());
  auto naked = machine.vl(args, {{"WINEPATH", both}});
  EXPECT_EQ(naked.status, 5) << naked.err;
  EXPECT_EQ(naked.err, "");
  auto record = agent_record(machine, "node");
  ASSERT_TRUE(record.is_object()) << "node did not run";
  EXPECT_EQ(record["args"], nlohmann::json(expected));
  EXPECT_FALSE(fs::exists(elsewhere.file("node.record")));

  // Without one, `node` is looked for along PATH.
  fs::remove(machine.bin.file("node.exe"));
  fs::remove(machine.bin.file("node.record"));
  testing::write_file(elsewhere.file("node.status"), "0");
  naked = machine.vl(args, {{"WINEPATH", both}});
  EXPECT_EQ(naked.status, 0) << naked.err;
  record = nlohmann::json::parse(testing::read_file(elsewhere.file("node.record")), nullptr, false);
  EXPECT_EQ(record["args"], nlohmann::json(expected));
  EXPECT_FALSE(fs::exists(machine.bin.file("node.record")));

  // No node at all: the agent counts as not installed.
  naked = machine.vl({"naked"});
  EXPECT_EQ(naked.status, 1);
  EXPECT_EQ(naked.err,
            "vl: Codex is not installed or is not on PATH; install Codex before "
            "running `vl naked`\n");
}

TEST(WindowsProgram, NeverRunsACommandScriptThatIsNotAnNpmShim) {
  REQUIRE_WINDOWS_BUILD();
  const Machine machine(true);
  install_agent(machine, "node", 0);
  testing::write_file(machine.bin.file("codex.cmd"),
                      "@echo off\r\necho ran> \"%~dp0\\ran.txt\"\r\n\"%~dp0\\node.exe\" %*\r\n");
  auto naked = machine.vl({"naked", "hello"});
  EXPECT_EQ(naked.status, 1);
  EXPECT_EQ(naked.err,
            "vl: Codex is not installed or is not on PATH; install Codex before "
            "running `vl naked`\n");
  EXPECT_FALSE(fs::exists(machine.bin.file("ran.txt")));
  EXPECT_FALSE(fs::exists(machine.bin.file("node.record")));

  // A shim whose script is this program itself is refused like a codex.exe that is.
  fs::copy_file(kWindowsBuild + "/vl.exe", machine.bin.file("vl-copy.exe"));
  testing::write_file(machine.bin.file("codex.cmd"), npm_shim("vl-copy.exe"));
  naked = machine.vl({"naked", "hello"});
  EXPECT_EQ(naked.status, 1);
  EXPECT_EQ(naked.err,
            "vl: `codex` resolves back to velmora; put the real Codex executable on PATH\n");
  EXPECT_FALSE(fs::exists(machine.bin.file("node.record")));
}

/// A listener on 127.0.0.2 that counts the connections it is offered and closes each at once,
/// as a proxy that records who used it would; it stops when the owner goes away.
class RecordingListener {
 public:
  RecordingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000002);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 64) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.2");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    url_ = "http://127.0.0.2:" + std::to_string(ntohs(address.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingListener() {
    ::close(stop_[1]);
    thread_.join();
    ::close(stop_[0]);
    ::close(fd_);
  }
  RecordingListener(const RecordingListener&) = delete;
  RecordingListener& operator=(const RecordingListener&) = delete;

  const std::string& url() const { return url_; }
  int connections() const { return connections_.load(); }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      ::close(client);
    }
  }

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::string url_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(WindowsProgram, NeitherProgramTakesLoopbackTrafficThroughAProxy) {
  // Every proxy variable names the listener, and NO_PROXY names another host: a loopback
  // service is still reached directly, never through a proxy that would fetch it from a
  // loopback address of its own machine.
  RecordingListener proxy;
  const std::map<std::string, std::string> proxied = {
      {"http_proxy", proxy.url()},      {"HTTP_PROXY", proxy.url()}, {"https_proxy", proxy.url()},
      {"HTTPS_PROXY", proxy.url()},     {"all_proxy", proxy.url()},  {"ALL_PROXY", proxy.url()},
      {"NO_PROXY", "elsewhere.example"}};
  for (const bool windows : {false, true}) {
    if (windows &&
        (!fs::exists(kWindowsBuild + "/vl.exe") || !fs::exists(kWindowsBuild + "/wine-run"))) {
      GTEST_SKIP() << "Linux checked; no Windows build in " << kWindowsBuild
                   << "; run `make windows`";
    }
    SCOPED_TRACE(windows ? "vl.exe" : "vl");
    DevServer server;
    const Machine machine(windows);
    const auto login = machine.vl({"login", "--server", server.url(), "--code", "demo"}, proxied);
    EXPECT_EQ(login.status, 0) << login.err;
    const auto orgs = machine.vl({"org", "list"}, proxied);
    EXPECT_EQ(orgs.status, 0) << orgs.err;
    EXPECT_NE(orgs.out, "");
    EXPECT_EQ(proxy.connections(), 0);
    EXPECT_FALSE(server.requests().empty());
  }
}

}  // namespace
}  // namespace velmora
