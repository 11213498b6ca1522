// Every command that talks to the service, against every way a broken or hostile server can
// answer: one error line (or the command's own outcome), bounded time and memory, and a
// configuration file that only changes where the command writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "support/devserver.hpp"
#include "support/fake_agent.hpp"
#include "support/loopback_server.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::DevServer;
using testing::ProcessResult;

/// A server on another port that records which headers reached it and refuses everything.
struct OtherOrigin {
  testing::LoopbackServer server;
  std::mutex mutex;
  std::vector<std::string> header_names;
  int requests = 0;

  OtherOrigin() {
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      ++requests;
      for (const auto& [name, value] : req.headers) header_names.push_back(name);
      res.status = 503;
      res.set_content(R"({"message":"answered elsewhere"})", "application/json");
    };
    server.server.Get(".*", record);
    server.server.Post(".*", record);
    server.server.Delete(".*", record);
    server.start();
  }
  int requests_seen() {
    std::lock_guard lock(mutex);
    return requests;
  }
  std::vector<std::string> credentials_seen() {
    std::lock_guard lock(mutex);
    std::vector<std::string> seen;
    for (const auto& name : header_names) {
      std::string lower;
      for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "authorization" || lower.starts_with("x-stack-") ||
          lower.starts_with("x-orvane-") || lower.starts_with("x-velmora-")) {
        seen.push_back(lower);
      }
    }
    return seen;
  }
};

/// Peak memory a run may reach: a body cut at its cap twice (one retry) and the program
/// around it. AddressSanitizer's quarantine keeps freed buffers for a while, so a sanitized
/// build gets more room; an unbounded body still ends far above either.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryBoundKib = 512 * 1024;
#else
constexpr long kMemoryBoundKib = 200 * 1024;
#endif

struct Mode {
  std::string name;
  std::string fault;
  std::string location;       // for redirects
  std::string sentence;       // what a failing call reports after its label
  bool server_words = false;  // the message is the other server's own, without a label
};

struct Command {
  std::string name;
  std::vector<std::string> args;
  std::string method, path;  // the call the fault hits
  int count;                 // 2 for calls that are sent a second time
  std::string label;
  bool signed_in;                  // runs on a signed-in machine
  bool may_write_config;           // the command saves before the faulty call
  bool is_logout;                  // sign-out completes locally and only warns
  bool reads_success_body = true;  // false where a 2xx answer's body is never read
};

TEST(FaultMatrixEndToEnd, EveryCommandAgainstEveryFault) {
  DevServer server;
  OtherOrigin other;
  testing::FakeAgents agents;
  agents.install("codex");
  const std::string network = "network request failed; retry shortly";
  std::string plain_elsewhere = other.server.url() + "/steal";
  plain_elsewhere.replace(plain_elsewhere.find("127.0.0.1"), 9, "0.0.0.0");
  const std::vector<Mode> modes = {
      {"reset mid-body", "reset", "", network},
      {"close without answer", "close", "", network},
      {"fewer bytes than Content-Length", "short", "", network},
      {"slow drip of a cut-off body", "drip", "", "invalid response: error decoding response body"},
      {"endless body", "endless", "", network},
      // 0.0.0.0 is not a loopback address by the https rule, yet a connection to it stays on
      // this machine (and would reach the other server), so a broken rule shows without
      // anything leaving it.
      {"redirect to plain http elsewhere", "redirect", plain_elsewhere, network},
      {"redirect to another origin", "redirect", other.server.url() + "/capture",
       "answered elsewhere [HTTP 503]", true},
  };
  const std::string provider = "/stack/api/v1";
  const std::vector<Command> commands = {
      {"usage report",
       {"accounts"},
       "GET",
       "/api/velmora/accounts",
       2,
       "list velmora accounts",
       true,
       false,
       false},
      {"organization list",
       {"org", "list"},
       "GET",
       "/api/velmora/organizations",
       1,
       "list velmora organizations",
       true,
       true,
       false},
      {"sign-in with a code",
       {"login", "--server", server.url(), "--code", "demo"},
       "POST",
       provider + "/auth/otp/sign-in",
       1,
       "request velmora session",
       false,
       false,
       false},
      {"codex",
       {"codex", "exec", "hi"},
       "GET",
       "/api/velmora/session",
       2,
       "validate velmora route session",
       true,
       false,
       false,
       false},
      {"sign-out",
       {"logout"},
       "DELETE",
       "/api/velmora/session",
       1,
       "revoke velmora route token",
       true,
       true,
       true},
  };

  for (const auto& command : commands) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(command.name + " / " + mode.name);
      server.reset();
      agents.install("codex");
      testing::TempDir dir;
      const std::map<std::string, std::string> env{{"VELMORA_DATA_DIR", dir.path()},
                                                   {"NO_COLOR", "1"},
                                                   {"COLUMNS", "80"},
                                                   {"PATH", agents.path()}};
      const std::string config = dir.path() + "/velmora/config.json";
      if (command.signed_in) {
        auto login = testing::run_vl({"login", "--server", server.url(), "--code", "demo"}, env);
        ASSERT_EQ(login.status, 0) << login.err;
      }
      const bool had_config = testing::exists(config);
      const std::string before = had_config ? testing::read_file(config) : "";

      // A redirect cannot reach a host that drops credentials when it stays on the service.
      const int status = mode.fault == "redirect" ? 307 : 0;
      // A kept connection that closes under a request looks like one whose idle time ran out,
      // and a request that may be repeated is sent again on a fresh connection; a server that
      // closes without answering does so every time. A POST is never sent twice, so one
      // injection is enough to fail it.
      const bool closes_every_attempt = mode.fault == "close" && command.method != "POST";
      server.inject_fault(command.method, command.path, mode.fault,
                          closes_every_attempt ? 1000 : command.count, mode.location, status,
                          mode.fault == "drip" ? R"({"accounts":[)" : "",
                          mode.fault == "drip" ? 50 : 0);
      server.clear_requests();
      const int elsewhere_before = other.requests_seen();
      const ProcessResult run = testing::run_vl(command.args, env);
      const std::string faulty_call = command.method + " " + command.path;
      const auto requests = server.requests();
      const auto sent = std::count(requests.begin(), requests.end(), faulty_call);
      if (command.method == "POST") {
        EXPECT_EQ(sent, 1) << faulty_call;
      }
      // A 307 keeps the body, which must not go to another origin: the request ends there.
      const bool body_kept_home = mode.server_words && command.method == "POST";
      if (body_kept_home) {
        EXPECT_EQ(other.requests_seen(), elsewhere_before);
      }
      const std::string sentence = body_kept_home ? network : mode.sentence;
      const bool server_words = mode.server_words && !body_kept_home;

      EXPECT_LT(run.elapsed, 25s);  // two attempts within their 10-second time-outs
      EXPECT_LT(run.max_rss_kib, kMemoryBoundKib) << "peak memory in KiB";
      EXPECT_EQ(other.credentials_seen(), std::vector<std::string>{});
      if (command.is_logout) {
        // Sign-out always completes on this machine; a failed revocation is one warning.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Logged out.\n");
        const std::string warning =
            "warning: local logout completed; remote revocation was unavailable: " + command.label +
            ": " + (server_words ? "HTTP 503 Service Unavailable" : sentence) + "\n";
        // A drip still ends in a success status, which is all a revocation looks at.
        if (mode.fault != "drip" || !run.err.empty()) {
          EXPECT_EQ(run.err, warning);
        }
        EXPECT_EQ(testing::read_file(config).find("vlr_"), std::string::npos);
        continue;
      }
      if (mode.fault == "drip" && !command.reads_success_body) {
        // The validation looks at the status alone, so a cut-off body after a 200 is a valid
        // session and the agent starts.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(agents.started("codex"));
        continue;
      }
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, server_words ? "vl: " + sentence + "\n"
                                      : "vl: " + command.label + ": " + sentence + "\n");
      EXPECT_FALSE(agents.started("codex"));
      EXPECT_EQ(testing::exists(config), had_config);
      if (had_config && !command.may_write_config) {
        EXPECT_EQ(testing::read_file(config), before);
      }
    }
  }
}

}  // namespace
}  // namespace velmora
