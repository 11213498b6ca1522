// `vl __route-token`, the word the launched agents run for a fresh route token: exactly the
// token on standard output, or one "vl:" line and status 1, and never a wait on the terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "support/devserver.hpp"
#include "support/pty.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::DevServer;
using testing::TempDir;

struct SignedInMachine {
  DevServer server;
  TempDir dir;
  std::map<std::string, std::string> env{{"VELMORA_DATA_DIR", dir.path()}};

  SignedInMachine() {
    auto login = testing::run_vl({"login", "--server", server.url(), "--code", "demo"}, env);
    EXPECT_EQ(login.status, 0) << login.err;
  }
  std::string config_file() const { return dir.path() + "/velmora/config.json"; }
  std::string stored_token() const {
    const auto config = nlohmann::json::parse(testing::read_file(config_file()), nullptr, false);
    return config.is_object() ? config.value("routeToken", "") : "";
  }
};

/// A failure as the agents see it: status 1, nothing on standard output, one "vl:" line.
void expect_one_line_failure(const testing::ProcessResult& result, const std::string& what) {
  EXPECT_EQ(result.status, 1) << what;
  EXPECT_EQ(result.out, "") << what;
  EXPECT_TRUE(result.err.starts_with("vl: ")) << what << ": " << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << what << ": " << result.err;
}

TEST(RouteTokenHelper, PrintsTheValidatedTokenAndRenewsARefusedOne) {
  SignedInMachine m;
  const std::string first = m.stored_token();
  ASSERT_FALSE(first.empty());
  m.server.clear_requests();
  auto valid = testing::run_vl({"__route-token"}, m.env);
  EXPECT_EQ(valid.status, 0) << valid.err;
  EXPECT_EQ(valid.out, first + "\n");
  EXPECT_EQ(valid.err, "");
  EXPECT_EQ(m.server.requests(), (std::vector<std::string>{"GET /api/velmora/session"}));

  // The token the service refuses is never printed again: the new one is, and it is saved.
  m.server.expire_route_tokens();
  auto renewed = testing::run_vl({"__route-token"}, m.env);
  EXPECT_EQ(renewed.status, 0) << renewed.err;
  EXPECT_EQ(renewed.err, "");
  EXPECT_NE(renewed.out, first + "\n");
  EXPECT_EQ(renewed.out, m.stored_token() + "\n");

  auto extra = testing::run_vl({"__route-token", "x"}, m.env);
  expect_one_line_failure(extra, "an argument");
}

TEST(RouteTokenHelper, FailuresPrintOneLineAndNothingOnStandardOutput) {
  {
    TempDir empty;
    auto result = testing::run_vl({"__route-token"}, {{"VELMORA_DATA_DIR", empty.path()}});
    expect_one_line_failure(result, "signed out");
    EXPECT_EQ(result.err, "vl: not signed in; run `vl login`\n");
  }
  {
    SignedInMachine m;
    testing::write_file(m.config_file(), "{\"routeToken\": ", 0600);
    expect_one_line_failure(testing::run_vl({"__route-token"}, m.env), "damaged record");
  }
  {
    SignedInMachine m;
    EXPECT_EQ(m.server.stop(), 0);
    expect_one_line_failure(testing::run_vl({"__route-token"}, m.env), "service down");
  }
  {
    // A renewal the provider refuses (its session is gone) fails too; the stored token stays.
    SignedInMachine m;
    const std::string first = m.stored_token();
    m.server.expire_route_tokens();
    m.server.inject("POST", "/stack/api/v1/auth/oauth/token", 401,
                    R"({"code":"REFRESH_TOKEN_NOT_FOUND_OR_EXPIRED","error":"gone"})");
    expect_one_line_failure(testing::run_vl({"__route-token"}, m.env), "refresh refused");
    EXPECT_EQ(m.stored_token(), first);
  }
}

TEST(RouteTokenHelper, NeverWaitsOnTheTerminal) {
  // On a terminal, with a refused token to renew, it answers without a key being typed.
  SignedInMachine m;
  m.server.expire_route_tokens();
  testing::Pty pty(24, 80);
  ASSERT_TRUE(pty.ok());
  pty.start_reader();
  auto env = m.env;
  env["PATH"] = "/usr/bin:/bin";
  testing::PtyChild child(pty, testing::vl_path(), {"__route-token"}, env);
  ASSERT_TRUE(child.started());
  const auto status = child.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value()) << "still waiting; the terminal shows: " << pty.output();
  EXPECT_EQ(*status, 0) << pty.output();
  EXPECT_TRUE(pty.wait_for(m.stored_token() + "\r\n", std::chrono::seconds(5))) << pty.output();
}

}  // namespace
}  // namespace velmora
