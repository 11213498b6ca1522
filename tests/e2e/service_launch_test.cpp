/*
 * Runs `vl codex`, `vl opencode` and `vl pi` against a loopback service and fake agents, then
 * checks what the agent received, what `vl` returned and what stayed on disk. SignedIn holds the
 * common setup: its constructor saves a config.json, and env() carries that state to the child
 * process through PATH, VELMORA_DATA_DIR and TMPDIR. A test installs a fake agent first, runs
 * `vl`, and only then reads the arguments and environment the fake recorded. The fakes exit with
 * chosen statuses, so the status of `vl` can be compared with theirs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/config_store.hpp"
#include "platform/base/environment.hpp"
#include "support/fake_agent.hpp"
#include "support/map_environment.hpp"
#include "support/run_vl.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using Strings = std::vector<std::string>;
using testing::FakeAgents;
using testing::LoopbackStandIn;
using testing::run_vl;
using testing::TempDir;

/// A signed-in machine: config.json in a data directory of its own (its model base URL with a
/// trailing slash), the stand-in service answering with a small OpenCode catalog and model list,
/// fake agents on PATH and a temporary directory of its own.
struct SignedIn {
  // Members are initialised in declaration order: config is built from service, and token is read
  // from config, so neither may move above what it depends on.
  LoopbackStandIn service;
  FakeAgents agents;
  TempDir data;
  // Becomes TMPDIR of the launched process; it is kept apart from data so that config.json does
  // not show up in leftovers().
  TempDir tmp;
  Config config = testing::signed_in_config(service);
  // Taken before the constructor body runs; the body changes only openaiBaseUrl, so this still
  // equals the token that is saved.
  const std::string token = config.routeToken;

  SignedIn() {
    // `velmora` comes before `extra` in this text, yet the OpenCode test expects `--model
    // extra/z`: the choice follows the sorted provider names, not the order of the answer.
    service.answer("GET /api/velmora/opencode/config", 200,
                   R"({"provider":{"velmora":{"models":{"b":{},"a":{}}},
                                   "extra":{"models":{"z":{}}}},"theme":"x"})");
    // The first entry has a slug and the second only an id; the Pi test expects the first one,
    // `gpt-5`, as its model.
    service.answer("GET /v1/models", 200,
                   R"({"models":[{"slug":"gpt-5","display_name":"GPT 5"},{"id":"mini"}]})");
    // The slash at the end has to reach the agents unchanged: the Codex and Pi tests both look for
    // a base URL ending in `/v1/`.
    config.openaiBaseUrl = service.url() + "/v1/";
    MapEnvironment env(std::map<std::string, std::string>{{"VELMORA_DATA_DIR", data.path()}});
    // A fatal assertion returns from its function in a way a constructor does not allow, so a
    // failed save is recorded here and the test goes on.
    EXPECT_TRUE(save_config(env, config));
  }
  /// How many requests for `path` (without the query) the service saw.
  int requests_for(const std::string& path) const {
    int count = 0;
    for (const auto& request : service.requests()) count += request.path == path;
    return count;
  }
  std::map<std::string, std::string> env() const {
    return {{"PATH", agents.path()}, {"VELMORA_DATA_DIR", data.path()}, {"TMPDIR", tmp.path()}};
  }
  // Names of the entries directly inside tmp; a folder left behind counts as one name, whatever it
  // holds. Directory order is unspecified, which does not matter while callers compare with an
  // empty list.
  Strings leftovers() const {
    Strings out;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
      out.push_back(entry.path().filename().string());
    }
    return out;
  }
};

// The `-c` settings `vl` must pass to Codex, in their exact order, since the test compares whole
// argument lists. The auth command is the `vl` binary itself with `__route-token`; its path is
// made canonical because a build directory reached through a symlink would otherwise not match.
Strings overrides(const std::string& base_url) {
  return {"-c",
          R"(model_provider="velmora")",
          "-c",
          R"(model_providers.velmora.name="velmora")",
          "-c",
          "model_providers.velmora.base_url=\"" + base_url + "\"",
          "-c",
          "model_providers.velmora.auth={command=\"" +
              std::filesystem::canonical(testing::vl_path()).string() +
              R"(",args=["__route-token"],timeout_ms=60000,refresh_interval_ms=0})",
          "-c",
          R"(model_providers.velmora.wire_api="responses")",
          "-c",
          "model_providers.velmora.supports_websockets=false"};
}

TEST(ServiceLaunch, CodexGetsTheProviderAndTheTokenOnlyInItsEnvironment) {
  SignedIn m;
  // The fake's exit status must come back as that of `vl`; 0, 2 and 3 together rule out a fixed
  // success or failure code.
  for (int status : {0, 2, 3}) {
    m.agents.install("codex", status);
    auto result = run_vl({"codex", "exec", "fix the bug"}, m.env());
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out + result.err, "");
    Strings expected = {"exec"};
    // The settings go between the subcommand and its prompt: `exec`, the overrides, then `fix the
    // bug`. As the list is compared whole, a token among the arguments would fail the test.
    for (auto& arg : overrides(m.service.url() + "/v1/")) expected.push_back(arg);
    expected.push_back("fix the bug");
    EXPECT_EQ(m.agents.args("codex"), expected);
    EXPECT_EQ(m.agents.env("codex").at("VELMORA_ROUTE_TOKEN"), m.token);
  }
}

TEST(ServiceLaunch, CodexMissingOrResolvingBack) {
  {
    SignedIn m;
    auto result = run_vl({"codex"}, m.env());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "vl: Codex is not installed or is not on PATH; install Codex before running `vl "
              "naked`\n");
  }
  {
    // Signed out: the route session is prepared first, so that is the error.
    FakeAgents agents;
    TempDir data;
    auto result = run_vl({"codex"}, {{"PATH", agents.path()}, {"VELMORA_DATA_DIR", data.path()}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "vl: not signed in; run `vl login`\n");
  }
  {
    SignedIn m;
    m.agents.install("codex");
    TempDir first;
    // A copy has a path of its own, so it is not recognisable by comparing paths with the running
    // binary. It comes first on PATH, and `vl` must report it rather than skip to the working fake
    // behind it.
    std::filesystem::copy_file(testing::vl_path(), first.file("codex"));
    auto env = m.env();
    env["PATH"] = first.path() + ":" + m.agents.path();
    auto result = run_vl({"codex"}, env);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "vl: `codex` resolves back to velmora; put the real Codex executable on PATH\n");
    EXPECT_FALSE(m.agents.started("codex"));
  }
}

TEST(ServiceLaunch, OpenCodeGetsTheCatalogAndThePluginThatRenewsItsToken) {
  SignedIn m;
  // The fake OpenCode keeps a copy of the plugin its configuration names.
  m.agents.install("opencode", 2, "cp \"$TMPDIR\"/.tmp*/velmora-route-token-*.js \"$0.plugin\"");
  auto result = run_vl({"opencode", "run", "hi"}, m.env());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(m.agents.args("opencode"), (Strings{"--model", "extra/z", "run", "hi"}));
  const auto env = m.agents.env("opencode");
  const auto config = nlohmann::json::parse(env.at("OPENCODE_CONFIG_CONTENT"));
  // Checked before the entry is read: the catalog names no plugin, so the single one here was
  // added by `vl`.
  ASSERT_EQ(config["plugin"].size(), 1u) << config.dump();
  const std::string plugin_url = config["plugin"][0];
  EXPECT_TRUE(plugin_url.starts_with("file://" + m.tmp.path() + "/")) << plugin_url;
  // The plugin's path differs from run to run, so it is removed before the rest is compared as
  // text. nlohmann::json keeps object keys sorted, which is why dump() gives `a` before `b`
  // although the service sent `b` first.
  auto without_plugin = config;
  without_plugin.erase("plugin");
  EXPECT_EQ(
      without_plugin.dump(),
      R"({"provider":{"extra":{"models":{"z":{}}},"velmora":{"models":{"a":{},"b":{}}}},"theme":"x"})");
  // OpenCode gets the token neither through this variable nor written into the plugin; the plugin
  // holds the path of `vl` instead.
  EXPECT_FALSE(env.contains("VELMORA_ROUTE_TOKEN"));
  const std::string plugin = testing::read_file(m.agents.bin() + "/opencode.plugin");
  EXPECT_NE(plugin.find("const velmora = \"" +
                        std::filesystem::canonical(testing::vl_path()).string() + "\";"),
            std::string::npos);
  EXPECT_EQ(plugin.find(m.token), std::string::npos);
  // The session's private folder went with OpenCode.
  EXPECT_EQ(m.leftovers(), Strings{});

  // The same signed-in data with no OpenCode to find.
  TempDir empty;
  auto env_without = m.env();
  env_without["PATH"] = empty.path();
  auto missing = run_vl({"opencode"}, env_without);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "vl: OpenCode is not installed or is not on PATH; install OpenCode before running `vl "
            "opencode`\n");
  // Two runs but one catalog request: the missing program is noticed before the service is asked
  // for the catalog.
  EXPECT_EQ(m.requests_for("/api/velmora/opencode/config"), 1);
}

TEST(ServiceLaunch, PiRunsWithTheExtensionWhichIsRemovedAfterwards) {
  SignedIn m;
  // The fake Pi keeps a copy of the module it was given.
  m.agents.install("pi", 3, "cp \"$2\" \"$0.module\"");
  auto result = run_vl({"pi", "task"}, m.env());
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out + result.err, "");
  const Strings args = m.agents.args("pi");
  // Has to be fatal, because args[1] is read next. The seven are `-e`, the module path, two
  // options with their values, and `task`.
  ASSERT_EQ(args.size(), 7u);
  EXPECT_TRUE(args[1].starts_with(m.tmp.path() + "/velmora-pi-")) << args[1];
  // The path has a variable part, so it is compared with itself here; the line above has checked
  // its prefix.
  EXPECT_EQ(args, (Strings{"-e", args[1], "--provider", "velmora", "--model", "gpt-5", "task"}));
  EXPECT_EQ(m.agents.env("pi").at("VELMORA_ROUTE_TOKEN"), m.token);
  const std::string module = testing::read_file(m.agents.bin() + "/pi.module");
  EXPECT_NE(module.find("baseUrl: \"" + m.service.url() + "/v1/\","), std::string::npos);
  EXPECT_EQ(module.find(m.token), std::string::npos);
  EXPECT_EQ(m.leftovers(), Strings{});
}

TEST(ServiceLaunch, PiExtensionIsRemovedWhenPiFailsCannotStartOrIsInterrupted) {
  SignedIn m;
  m.agents.install("pi", 1);
  EXPECT_EQ(run_vl({"pi"}, m.env()).status, 1);
  EXPECT_TRUE(m.agents.started("pi"));
  EXPECT_EQ(m.leftovers(), Strings{});

  // Ctrl-C reaches the whole foreground group: here the fake Pi sends SIGINT to vl, waits, and
  // then to itself. vl must survive to remove the file and report 128 + SIGINT; Pi must have the
  // default handling back, or it would go on to exit 0.
  m.agents.install("pi", 0, "kill -INT $PPID; sleep 0.2; kill -INT $$");
  auto interrupted = run_vl({"pi"}, m.env());
  EXPECT_EQ(interrupted.status, 130);
  EXPECT_EQ(interrupted.out + interrupted.err, "");
  EXPECT_EQ(m.leftovers(), Strings{});

  // Executable, but without a `#!` line, so execve fails with ENOEXEC, error 8. Starting it
  // through a shell fallback, as execvp does, would run it as a script and lose this message.
  testing::write_file(m.agents.bin() + "/pi", "not a program\n", 0755);
  auto broken = run_vl({"pi"}, m.env());
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err,
            "vl: could not start " + m.agents.bin() + "/pi: Exec format error (os error 8)\n");
  // No Pi process ever ran this time, so the cleanup cannot depend on a child having exited.
  EXPECT_EQ(m.leftovers(), Strings{});
}

}  // namespace
}  // namespace velmora
