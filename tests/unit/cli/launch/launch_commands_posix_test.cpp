/*
 * Runs the handlers that start Codex, OpenCode and Pi against a loopback service, with process
 * runners that record a launch instead of making it. LaunchFixture prepares what a handler reads:
 * a saved config, a PATH of one directory, a separate TMPDIR and the service's answers. A test
 * installs a dummy agent, calls the handler, then inspects the recorded launch and the logged
 * requests. The runners for OpenCode and Pi also read the generated file during the run, since the
 * handler removes it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/handlers.hpp"
#include "cli/launch/codex_arguments.hpp"
#include "cli/launch/opencode_plugin.hpp"
#include "config/config_store.hpp"
#include "platform/files/places/own_program_path.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace velmora {
namespace {

using Strings = std::vector<std::string>;
using testing::LoopbackStandIn;
using testing::TempDir;
using testing::TestContext;

// The keys are out of alphabetical order on purpose of the checks below: once parsed and written
// again, extra comes before velmora and a before b.
constexpr const char* kCatalog = R"({"provider":{"velmora":{"models":{"b":{},"a":{}}},
                                                "extra":{"models":{"z":{}}}},"theme":"x"})";

/// A command context that is signed in to `service` (its model base URL with a trailing
/// slash), with agents in a directory on PATH. The service answers with `kCatalog` and a model
/// list of two until a test answers otherwise.
struct LaunchFixture {
  // The service outlives the context: the context's kept-alive connection closes first, so
  // stopping the service need not wait for that connection to time out.
  LoopbackStandIn service;
  TestContext t;
  TempDir bin;
  // TMPDIR points here, apart from the context's data directory, so whatever a launch leaves
  // behind can be listed.
  TempDir tmp;
  Config config = testing::signed_in_config(service);
  // Initialized from config, so it has to be declared after it.
  const std::string token = config.routeToken;

  // With `signed_in` false the service still has a live session, but no config is saved, so the
  // commands find nobody signed in.
  explicit LaunchFixture(bool signed_in = true) {
    t.env.set("PATH", bin.path());
    t.env.set("TMPDIR", tmp.path());
    t.settings.request_timeout = std::chrono::milliseconds(2000);
    answer_catalog(200, kCatalog);
    service.answer("GET /v1/models", 200,
                   R"({"models":[{"slug":"gpt-5","display_name":"GPT 5"},{"id":"mini"}]})");
    if (!signed_in) return;
    // The trailing slash is kept up to the agents' settings, where the tests look for it. Being on
    // loopback, the address may use plain HTTP.
    config.openaiBaseUrl = service.url() + "/v1/";
    // An ASSERT cannot stand in a constructor because it returns from the function, hence EXPECT.
    EXPECT_TRUE(save_config(t.env, config));
  }
  void answer_catalog(int status, const std::string& body) {
    service.answer("GET /api/velmora/opencode/config", status, body);
  }
  /// How many requests for `path` (without the query) the service saw.
  int requests_for(const std::string& path) const {
    int count = 0;
    for (const auto& request : service.requests()) count += request.path == path;
    return count;
  }
  /// The last request for the catalog or the model list.
  testing::LoggedRequest last_catalog_or_models() const {
    // Stays a default-made request when the service saw neither path.
    testing::LoggedRequest last;
    for (const auto& request : service.requests()) {
      if (request.path == "/api/velmora/opencode/config" || request.path == "/v1/models") {
        last = request;
      }
    }
    return last;
  }
  /// The fixture's context with another process runner.
  Context with_runner(ProcessRunner& runner) {
    // Only the runner is replaced. The tests declare the returned context after the fixture, so it
    // goes away while the fixture's members still exist.
    return Context{t.console, t.env, t.clock, t.browser, runner, t.settings};
  }
  // The script does nothing; it needs the execute bit so that the search on PATH accepts it.
  void install(const char* name) { testing::write_file(bin.file(name), "#!/bin/sh\n", 0755); }
  Strings leftover_modules() const {
    Strings out;
    // Lists whatever is in the folder, not just names that look like modules, so an empty result
    // means nothing at all was left.
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
      out.push_back(entry.path().filename().string());
    }
    return out;
  }
};

bool contains_token(const LaunchRequest& request, const std::string& token) {
  // Searches inside the arguments, since the token could be part of a longer setting. Arguments
  // show up in process listings, which is why it must not be there.
  return std::any_of(request.args.begin(), request.args.end(),
                     [&](const std::string& arg) { return arg.find(token) != std::string::npos; });
}

TEST(CodexCommand, ExecsCodexWithTheProviderAndTheTokenInItsEnvironment) {
  LaunchFixture f;
  f.install("codex");
  // A status other than 0 shows that the agent's own exit status is passed on.
  f.t.processes.status = 3;
  const Strings args = {"exec", "hello"};
  auto status = run_codex(f.t.ctx, args);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 3u);
  ASSERT_EQ(f.t.processes.launches.size(), 1u);
  const auto& launch = f.t.processes.launches[0];
  // Codex takes the place of this process, while OpenCode and Pi run as children so that their
  // files can be removed afterwards.
  EXPECT_TRUE(f.t.processes.replaced[0]);
  EXPECT_EQ(launch.path, f.bin.file("codex"));
  // "exec", six "-c" pairs and "hello" make 1 + 12 + 1 = 14. The values sit at even places from 2
  // to 12, so the third pair, the base URL, is at 6 and the fourth, the token command, at 8.
  ASSERT_EQ(launch.args.size(), 14u);
  EXPECT_EQ(launch.args.front(), "exec");
  EXPECT_EQ(launch.args[6], "model_providers.velmora.base_url=\"" + f.service.url() + "/v1/\"");
  // Codex asks this very program for the token, at its start and after a refusal.
  EXPECT_EQ(launch.args[8], codex_token_command(*own_program_path()));
  EXPECT_EQ(launch.args.back(), "hello");
  EXPECT_TRUE(launch.remove_env.empty());
  EXPECT_EQ(launch.set_env,
            (std::vector<std::pair<std::string, std::string>>{{"VELMORA_ROUTE_TOKEN", f.token}}));
  EXPECT_FALSE(contains_token(launch, f.token));
  EXPECT_EQ(f.t.console.out_text() + f.t.console.err_text(), "");
}

TEST(CodexCommand, RouteSessionComesBeforeTheSearchForCodex) {
  // Codex is not installed here either, so the sign-in message shows which check comes first.
  LaunchFixture signed_out(false);
  auto refused = run_codex(signed_out.t.ctx, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "not signed in; run `vl login`");

  // Signed in this time, with nothing in the PATH directory, so the search is what fails.
  LaunchFixture f;
  auto missing = run_codex(f.t.ctx, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "Codex is not installed or is not on PATH; install Codex before running `vl naked`");
  EXPECT_TRUE(f.t.processes.launches.empty());
}

/// Runs "OpenCode" by reading the plugin its configuration names while it runs.
class PluginReadingRunner final : public ProcessRunner {
 public:
  // Replacing the process would leave nobody to remove the plugin folder, so a call to this fails
  // the test.
  Result<ExitStatus> replace(const LaunchRequest&, const Environment&) override {
    return fail("OpenCode must run as a child");
  }
  Result<ExitStatus> run(const LaunchRequest& request, const Environment&) override {
    launches.push_back(request);
    // The file has to be read now: its folder no longer exists when the handler returns.
    for (const auto& [name, value] : request.set_env) {
      if (name != "OPENCODE_CONFIG_CONTENT") continue;
      config = nlohmann::json::parse(value, nullptr, false);
      // The plugin is looked for at the end of the list, behind others the catalog may name.
      const std::string url = config["plugin"].back().get<std::string>();
      // Dropping the scheme gives the path as long as nothing in it is percent-encoded. The test
      // later builds the URL again with file_url and compares it with the configuration.
      plugin_path = url.substr(std::string_view("file://").size());
      plugin = testing::read_file(plugin_path);
      plugin_mode = testing::file_mode(plugin_path);
      folder_mode = testing::file_mode(std::filesystem::path(plugin_path).parent_path().string());
    }
    return 4;
  }
  std::vector<LaunchRequest> launches;
  nlohmann::json config;
  std::string plugin_path, plugin;
  unsigned plugin_mode = 0, folder_mode = 0;
};

TEST(OpenCodeCommand, ConfiguresOpenCodeWithTheCatalogAndTheRenewingPlugin) {
  LaunchFixture f;
  f.install("opencode");
  PluginReadingRunner runner;
  Context ctx = f.with_runner(runner);
  const Strings args = {"run", "hi"};
  auto status = run_opencode(ctx, args);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 4u);
  EXPECT_EQ(f.last_catalog_or_models().header("authorization"), "Bearer " + f.token);
  ASSERT_EQ(runner.launches.size(), 1u);
  const auto& launch = runner.launches[0];
  EXPECT_EQ(launch.path, f.bin.file("opencode"));
  // The user named no model, so one is put before the arguments: extra/z, the first model of the
  // first provider in key order.
  EXPECT_EQ(launch.args, (Strings{"--model", "extra/z", "run", "hi"}));
  ASSERT_EQ(launch.set_env.size(), 1u);
  EXPECT_TRUE(launch.remove_env.empty());
  // The service's document as it came, with the plugin added to it.
  EXPECT_EQ(
      launch.set_env[0].second,
      R"({"plugin":[")" + file_url(runner.plugin_path) +
          R"("],"provider":{"extra":{"models":{"z":{}}},"velmora":{"models":{"a":{},"b":{}}}},"theme":"x"})");
  // The slash at the end makes sure that the plugin's folder lies below the temporary folder, not
  // beside it under a longer name.
  EXPECT_TRUE(std::filesystem::path(runner.plugin_path)
                  .parent_path()
                  .string()
                  .starts_with(f.tmp.path() + "/"))
      << runner.plugin_path;
  // These modes were taken during the run: the folder and the file are open to their owner only.
  EXPECT_EQ(runner.folder_mode, 0700u);
  EXPECT_EQ(runner.plugin_mode, 0600u);
  EXPECT_NE(runner.plugin.find("const velmora = \"" + *own_program_path() + "\";\n"),
            std::string::npos);
  EXPECT_NE(runner.plugin.find("const providers = [\"extra\",\"velmora\"];\n"), std::string::npos);
  EXPECT_NE(runner.plugin.find("const baseUrls = [\"" + f.service.url() + "/v1/\"];\n"),
            std::string::npos);
  // The plugin carries the path of this program instead of the token, so the token is not written
  // to disk with it.
  EXPECT_EQ(runner.plugin.find(f.token), std::string::npos);
  // The session's folder is gone once OpenCode has ended.
  EXPECT_EQ(f.leftover_modules(), Strings{});
}

TEST(OpenCodeCommand, FailuresLaunchNothing) {
  {
    // Not installed: reported before any request, even when signed in.
    LaunchFixture f;
    // PATH holds just the fixture's empty directory, so an OpenCode installed on the machine is
    // not found.
    auto result = run_opencode(f.t.ctx, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "OpenCode is not installed or is not on PATH; install OpenCode before running `vl "
              "opencode`");
    EXPECT_EQ(f.requests_for("/api/velmora/opencode/config"), 0);
  }
  // An empty body stands for kCatalog, and `error` is the start of the message, so the server
  // error case leaves its ending open. The model "a" does exist under velmora, but models are
  // chosen as provider/model, like extra/z. The deeply nested body must end as an ordinary
  // decoding error and not exhaust the stack.
  const struct {
    const char* name;
    int status;
    std::string body;
    Strings args;
    std::string error;
  } cases[] = {
      {"model not offered",
       200,
       "",
       {"-m", "a"},
       "`a` is not a velmora OpenCode model; use bare `opencode` for another provider"},
      {"no models", 200, R"({"provider":{"p":{}}})", {}, "velmora returned no OpenCode Go models"},
      {"not JSON",
       200,
       "<html>",
       {},
       "load OpenCode provider catalog: invalid response: error decoding response body"},
      {"server error", 503, "{}", {}, "load OpenCode provider catalog: "},
      {"nested 200,000 deep",
       200,
       R"({"provider":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}",
       {},
       "load OpenCode provider catalog: invalid response: error decoding response body"},
  };
  for (const auto& c : cases) {
    LaunchFixture f;
    f.install("opencode");
    f.answer_catalog(c.status, c.body.empty() ? kCatalog : c.body);
    auto result = run_opencode(f.t.ctx, c.args);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().text().starts_with(c.error))
        << c.name << ": " << result.error().text();
    // These failures have to be found before the agent is started, and no plugin folder may stay
    // behind.
    EXPECT_TRUE(f.t.processes.launches.empty()) << c.name;
    EXPECT_EQ(f.leftover_modules(), Strings{}) << c.name;
  }
}

/// Runs Pi by reading the extension module while "Pi" runs, then answers with `result`.
class ModuleReadingRunner final : public ProcessRunner {
 public:
  // As with OpenCode, a replaced process could not remove its extension file afterwards.
  Result<ExitStatus> replace(const LaunchRequest&, const Environment&) override {
    return fail("Pi must run as a child");
  }
  Result<ExitStatus> run(const LaunchRequest& request, const Environment&) override {
    launches.push_back(request);
    // The module's path is the second argument, after "-e"; the size check keeps the read in
    // range.
    if (request.args.size() > 1) {
      module_path = request.args[1];
      module = testing::read_file(module_path);
      module_mode = testing::file_mode(module_path);
    }
    return result;
  }
  std::vector<LaunchRequest> launches;
  std::string module_path, module;
  unsigned module_mode = 0;
  // A Result rather than a plain status, so that a test can also play a launch that fails.
  Result<ExitStatus> result = 0;
};

TEST(LaunchCommands, APlainHttpModelBaseUrlElsewhereStartsNoAgent) {
  // Names under .invalid are reserved and do not resolve. The message gives scheme, host and port,
  // but leaves out the path /v1/.
  const std::string refused =
      "refused the model base URL http://models.invalid:8080: it must use HTTPS except on loopback";
  const struct {
    const char* agent;
    Result<ExitStatus> (*run)(Context&, Args);
    std::string message;
  } cases[] = {
      {"codex", run_codex, refused},
      {"opencode", run_opencode, refused},
      // Pi's model list is read from the base URL itself, and that request is never sent.
      {"pi", run_pi, "load velmora models: network request failed; retry shortly"},
  };
  for (const auto& c : cases) {
    LaunchFixture f;
    // The copy keeps the live session and token, so the base URL is the one thing wrong with it.
    // Saving it replaces the config the fixture wrote.
    Config config = f.config;
    config.openaiBaseUrl = "http://models.invalid:8080/v1/";
    ASSERT_TRUE(save_config(f.t.env, config));
    f.install(c.agent);
    auto result = c.run(f.t.ctx, {});
    ASSERT_FALSE(result) << c.agent;
    EXPECT_EQ(result.error().text(), c.message) << c.agent;
    EXPECT_TRUE(f.t.processes.launches.empty()) << c.agent;
    EXPECT_TRUE(f.leftover_modules().empty()) << c.agent;
  }
}

TEST(PiCommand, RunsPiWithTheExtensionAndRemovesItAfterwards) {
  LaunchFixture f;
  f.install("pi");
  ModuleReadingRunner runner;
  Context ctx = f.with_runner(runner);
  runner.result = 2;
  // The user's "-m mini" does not remove the default model: "--model gpt-5" still goes in front,
  // and the user's choice follows it.
  auto status = run_pi(ctx, Strings{"-m", "mini", "task"});
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 2u);
  const auto models = f.last_catalog_or_models();
  EXPECT_EQ(models.line(), "GET /v1/models?client_version=0.146.0");
  EXPECT_EQ(models.header("authorization"), "Bearer " + f.token);
  ASSERT_EQ(runner.launches.size(), 1u);
  const auto& launch = runner.launches[0];
  EXPECT_EQ(launch.path, f.bin.file("pi"));
  // gpt-5 is the slug of the first model the service lists, which makes it the default.
  EXPECT_EQ(launch.args, (Strings{"-e", runner.module_path, "--provider", "velmora", "--model",
                                  "gpt-5", "-m", "mini", "task"}));
  EXPECT_EQ(launch.set_env,
            (std::vector<std::pair<std::string, std::string>>{{"VELMORA_ROUTE_TOKEN", f.token}}));
  EXPECT_FALSE(contains_token(launch, f.token));

  const std::string name = std::filesystem::path(runner.module_path).filename().string();
  // The extension lies directly in the temporary folder, unlike the OpenCode plugin, which gets a
  // folder of its own.
  EXPECT_EQ(std::filesystem::path(runner.module_path).parent_path(), f.tmp.path());
  // "velmora-pi-" has 11 characters and ".ts" has 3, so a length of 20 leaves 6 for the part that
  // differs between runs.
  EXPECT_TRUE(name.starts_with("velmora-pi-") && name.ends_with(".ts") && name.size() == 20u)
      << name;
  EXPECT_EQ(runner.module_mode, 0600u);
  EXPECT_NE(runner.module.find("    baseUrl: \"" + f.service.url() + "/v1/\",\n"),
            std::string::npos);
  // The service's slug becomes the id and its display_name the name; the other fields are filled
  // in by the program, as the answer has none of them.
  EXPECT_NE(runner.module.find(
                R"("id":"gpt-5","input":["text","image"],"maxTokens":128000,"name":"GPT 5")"),
            std::string::npos);
  EXPECT_EQ(runner.module.find(f.token), std::string::npos);
  EXPECT_NE(runner.module.find("\nconst velmora = \"" + *own_program_path() + "\";\n"),
            std::string::npos);
  EXPECT_EQ(f.leftover_modules(), Strings{});
}

TEST(PiCommand, FailuresLeaveNoExtensionBehind) {
  {
    LaunchFixture f;
    f.install("pi");
    // The option is refused with its value apart or joined by "=", even when that value is empty,
    // and also behind another argument.
    for (const Strings& args : {Strings{"--provider", "x"}, Strings{"a", "--provider="}}) {
      auto result = run_pi(f.t.ctx, args);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(),
                "`vl pi` fixes the provider to velmora; use bare `pi` for another provider");
    }
    // The arguments are checked before the model list is asked for.
    EXPECT_EQ(f.requests_for("/v1/models"), 0);
  }
  {
    LaunchFixture f;
    auto result = run_pi(f.t.ctx, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "Pi is not installed or is not on PATH; install Pi before running `vl pi`");
    // A missing Pi is likewise reported without a request, although the session is live.
    EXPECT_EQ(f.requests_for("/v1/models"), 0);
  }
  {
    LaunchFixture f;
    f.install("pi");
    // Replaces the fixture's model list with one entry whose slug is a number. It gives no usable
    // model, so the list counts as empty.
    f.service.answer("GET /v1/models", 200, R"({"models":[{"slug":1}]})");
    auto result = run_pi(f.t.ctx, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "velmora returned no models for Pi");
    EXPECT_TRUE(f.t.processes.launches.empty());
  }
  {
    LaunchFixture f;
    f.install("pi");
    ModuleReadingRunner runner;
    Context ctx = f.with_runner(runner);
    // Plays a program file that the system cannot execute, a failure that comes after the
    // extension has been written.
    runner.result = fail(CommandError::launch(f.bin.file("pi"), ENOEXEC));
    auto result = run_pi(ctx, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CommandError::Kind::Launch);
    // The runner did read an extension, so the empty folder below shows that it was removed, not
    // that it was missing from the start.
    EXPECT_FALSE(runner.module.empty());
    EXPECT_EQ(f.leftover_modules(), Strings{});
  }
}

}  // namespace
}  // namespace velmora
