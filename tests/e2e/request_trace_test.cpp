/*
 * Runs `vl` with API tracing on against a local service and checks that standard error holds one
 * block per request and none of the credentials in use. Each run adds its trace to one string,
 * while secrets are gathered from config.json and from the request headers, so the search at the
 * end covers every gathered secret against all traces. Tokens must be read from the config before
 * a later command replaces or blanks them.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/devserver.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using testing::DevServer;
using testing::TempDir;

// The first line has no newline before it and is tested apart: "* a\n* b\n" gives 1 + 1 = 2, the
// empty rest after the last newline adding nothing.
std::size_t count_lines_starting(const std::string& text, std::string_view start) {
  std::size_t count = text.starts_with(start) ? 1 : 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (std::string_view(text).substr(at + 1).starts_with(start)) ++count;
  }
  return count;
}

TEST(RequestTraceEndToEnd, TracesEveryRequestAndNoSecret) {
  DevServer server;
  TempDir dir;
  std::map<std::string, std::string> env{{"VELMORA_DATA_DIR", dir.path()}, {"NO_COLOR", "1"}};
  std::map<std::string, std::string> traced = env;
  traced["VELMORA_DEBUG"] = "api";

  std::set<std::string> secrets;
  auto remember_config_tokens = [&] {
    auto config = nlohmann::json::parse(testing::read_file(dir.path() + "/velmora/config.json"));
    for (const char* key : {"stackAccessToken", "stackRefreshToken", "routeToken"}) {
      // An empty string is found in any text, so a blank token would fail the search below.
      if (!config[key].get<std::string>().empty()) secrets.insert(config[key]);
    }
  };
  std::string traces;
  auto run = [&](std::vector<std::string> args) {
    // The block count is compared with this run's requests alone.
    server.clear_requests();
    auto result = testing::run_vl(args, traced);
    EXPECT_EQ(result.status, 0) << result.err;
    // One block per request the stand-in served.
    EXPECT_EQ(count_lines_starting(result.err, "* "), server.requests().size()) << args[0] << ":\n"
                                                                                << result.err;
    for (const auto& entry : server.request_log()) {
      for (const auto& [name, value] : entry["headers"].items()) {
        if (name == "authorization" || name.find("token") != std::string::npos) {
          std::string text = value.get<std::string>();
          // The trace may show the scheme, so only the bare token counts as secret.
          if (text.starts_with("Bearer ")) text.erase(0, 7);
          secrets.insert(text);
        }
      }
    }
    traces += result.err;
    return result;
  };

  auto login = run({"login", "--server", server.url(), "--code", "demo"});
  EXPECT_NE(login.err.find("* POST " + server.url() + "/stack/api/v1/auth/otp/sign-in\n"),
            std::string::npos)
      << login.err;
  remember_config_tokens();
  auto report = run({"usage"});
  EXPECT_NE(report.err.find("> authorization: Bearer [redacted]\n"), std::string::npos);
  EXPECT_NE(report.err.find("* GET " + server.url() + "/api/velmora/accounts\n"),
            std::string::npos);
  run({"org", "switch", "platform"});
  remember_config_tokens();
  auto logout = run({"logout"});
  EXPECT_NE(logout.err.find("> x-velmora-route-token: [redacted]\n"), std::string::npos);
  EXPECT_NE(logout.err.find("< HTTP 200 in "), std::string::npos);

  // Without these minimums the search could pass with nothing to look for.
  ASSERT_GE(secrets.size(), 4u);
  for (const auto& secret : secrets) {
    ASSERT_GE(secret.size(), 8u);
    EXPECT_EQ(traces.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(traces.find("\"demo\""), std::string::npos) << "the sign-in body is not shown";

  // Off by default: nothing on standard error.
  auto login_again = testing::run_vl({"login", "--server", server.url(), "--code", "demo"}, env);
  EXPECT_EQ(login_again.status, 0);
  EXPECT_EQ(login_again.err, "");
}

}  // namespace
}  // namespace velmora
