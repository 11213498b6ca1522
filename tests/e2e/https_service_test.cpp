/*
 * Drives the command end to end against a development server that answers over TLS with a
 * certificate from a throw-away CA. Two environments share one data directory and differ only in
 * whether SSL_CERT_DIR names that CA. The untrusted sign-in runs first, then the trusted one saves
 * the session that the report, codex and the final untrusted calls all start from, so the order of
 * the steps matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/devserver.hpp"
#include "support/fake_agent.hpp"
#include "support/run_vl.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace velmora {
namespace {

using testing::DevServer;
using testing::FakeAgents;
using testing::TempDir;
using testing::TestCertificates;

// Ending shared by the three expected connection errors; the label in front of it depends on the
// command: sign-in fails while loading the configuration, the others while validating the session.
constexpr const char* kConnectSentence =
    "could not connect; check DNS, your network, and the configured server";

TEST(HttpsEndToEnd, SignInReportAndCodexOverTlsTrustOnlyTheNamedRoots) {
  TestCertificates certs;
  DevServer server(certs.devserver_args(), certs.ca_file());
  ASSERT_TRUE(server.url().starts_with("https://127.0.0.1:")) << server.url();
  FakeAgents agents;
  // Status 7 differs from the 0 and 1 that vl itself returns in this test, so seeing it later
  // shows that it came from the agent.
  agents.install("codex", 7);
  TempDir data;
  std::map<std::string, std::string> env{{"VELMORA_DATA_DIR", data.path()},
                                         {"NO_COLOR", "1"},
                                         {"COLUMNS", "80"},
                                         {"PATH", agents.path()}};
  // Copied before SSL_CERT_DIR is added, so `env` stays the untrusting variant.
  auto trusted = env;
  trusted["SSL_CERT_DIR"] = certs.hashed_dir();

  // The system's roots do not include the throw-away CA.
  auto refused = testing::run_vl({"login", "--server", server.url(), "--code", "demo"}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, std::string("vl: load velmora configuration: ") + kConnectSentence + "\n");
  EXPECT_TRUE(server.requests().empty());

  auto login = testing::run_vl({"login", "--server", server.url(), "--code", "demo"}, trusted);
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "Signed in to velmora.\n");

  auto report = testing::run_vl({}, trusted);
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.err, "");
  EXPECT_TRUE(report.out.starts_with("Credential storage: velmora cloud (Research, team-7)\n"))
      << report.out;
  EXPECT_NE(report.out.find("work-pro"), std::string::npos) << report.out;

  auto codex = testing::run_vl({"codex", "exec", "hi"}, trusted);
  EXPECT_EQ(codex.status, 7) << codex.err;
  ASSERT_TRUE(agents.started("codex"));
  const auto args = agents.args("codex");
  const std::string base_url = "model_providers.velmora.base_url=\"" + server.url() + "/v1";
  EXPECT_TRUE(std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
    return arg.starts_with(base_url);
  })) << "the model traffic goes to the HTTPS service too";
  EXPECT_FALSE(agents.env("codex").at("VELMORA_ROUTE_TOKEN").empty());

  // Signed in, but without the variable the same calls fail to connect, before any request.
  server.clear_requests();
  auto unverified_report = testing::run_vl({}, env);
  EXPECT_EQ(unverified_report.status, 1);
  EXPECT_EQ(unverified_report.err,
            std::string("vl: validate velmora route session: ") + kConnectSentence + "\n");
  // A second set of fakes is needed because `agents` has already recorded a start of codex above.
  FakeAgents untouched;
  untouched.install("codex");
  env["PATH"] = untouched.path();
  auto unverified_codex = testing::run_vl({"codex", "exec", "hi"}, env);
  EXPECT_EQ(unverified_codex.status, 1);
  EXPECT_EQ(unverified_codex.err,
            std::string("vl: validate velmora route session: ") + kConnectSentence + "\n");
  EXPECT_FALSE(untouched.started("codex"));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace velmora
