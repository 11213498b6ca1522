/*
 * Checks the command line built for Codex: where the provider overrides go among the user's
 * arguments, and how the URL and the helper's path are quoted as TOML. The expected lists are
 * written out through overrides_for and concat and compared as whole vectors, so a changed order
 * or spelling of an override fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/launch/codex_arguments.hpp"

namespace velmora {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kHelper = "/opt/velmora/bin/vl";

// Takes the URL already quoted, so that the quoting tests can pass their own expected text. The
// result is six "-c" pairs, 12 strings, in a fixed order.
Strings overrides_for(const std::string& quoted_url) {
  return {
      "-c",
      R"(model_provider="velmora")",
      "-c",
      R"(model_providers.velmora.name="velmora")",
      "-c",
      "model_providers.velmora.base_url=" + quoted_url,
      "-c",
      R"(model_providers.velmora.auth={command="/opt/velmora/bin/vl",args=["__route-token"],timeout_ms=60000,refresh_interval_ms=0})",
      "-c",
      R"(model_providers.velmora.wire_api="responses")",
      "-c",
      "model_providers.velmora.supports_websockets=false"};
}

// The first list is taken by value and extended, so the caller's lists stay unchanged.
Strings concat(Strings a, const Strings& b, const Strings& c = {}) {
  a.insert(a.end(), b.begin(), b.end());
  a.insert(a.end(), c.begin(), c.end());
  return a;
}

TEST(CodexArguments, OverridesGoAfterALeadingSubcommandOnly) {
  const std::string url = "https://route.example/v1";
  const Strings o = overrides_for("\"https://route.example/v1\"");
  struct Case {
    const char* name;
    Strings user;
    Strings expected;
  };
  // The overrides follow the first argument only when it is a subcommand in its exact spelling. In
  // "--model gpt exec" the first argument is an option, so they go in front. The "\xff" literal is
  // split because the "e" of "exec" would otherwise be read as another hex digit of the escape.
  const std::vector<Case> cases = {
      {"no arguments", {}, o},
      {"exec first", {"exec", "fix it"}, concat({"exec"}, o, {"fix it"})},
      {"short e", {"e", "x"}, concat({"e"}, o, {"x"})},
      {"app-server", {"app-server"}, concat({"app-server"}, o)},
      {"resume", {"resume", "--last"}, concat({"resume"}, o, {"--last"})},
      {"option then exec", {"--model", "gpt", "exec"}, concat(o, {"--model", "gpt", "exec"})},
      {"capital Exec", {"Exec", "x"}, concat(o, {"Exec", "x"})},
      {"not UTF-8",
       {"\xff"
        "exec",
        "x"},
       concat(o, {"\xff"
                  "exec",
                  "x"})},
      {"user -c follows", {"-c", "a=1"}, concat(o, {"-c", "a=1"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codex_arguments(c.user, url, kHelper), c.expected) << c.name;
  }
}

TEST(CodexArguments, BaseUrlIsQuotedUnchanged) {
  const struct {
    std::string url;
    std::string quoted;
  } cases[] = {
      {"https://route.example/v1/", "\"https://route.example/v1/\""},
      {"https://x/\"q\"", "\"https://x/\\\"q\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"a\tb\nc\rd\x01"
       "e\x7f",
       "\"a\\tb\\nc\\rd\\u0001e\\u007F\""},
      {"https://h/ü", "\"https://h/ü\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toml_quoted(c.url), c.quoted) << c.url;
    // The same URL also goes through the whole builder, to show that the override uses this
    // quoting.
    EXPECT_EQ(codex_arguments({}, c.url, kHelper), overrides_for(c.quoted)) << c.url;
  }
}

TEST(CodexArguments, TheTokenCommandNamesTheProgramAsOneTomlString) {
  // Codex reads the value as TOML: a path with spaces, quotation marks or Windows backslashes
  // must reach it as the one string it is.
  const struct {
    std::string path;
    std::string quoted;
  } cases[] = {
      {"/home/a b/.local/bin/vl", R"("/home/a b/.local/bin/vl")"},
      {R"(C:\Users\A B\AppData\Local\velmora\vl.exe)",
       R"("C:\\Users\\A B\\AppData\\Local\\velmora\\vl.exe")"},
      {"/x/\"q\"/vl", R"("/x/\"q\"/vl")"},
  };
  // The whole value is compared, because the path is just one part of an inline table and a stray
  // quotation mark would break the rest of it.
  for (const auto& c : cases) {
    EXPECT_EQ(codex_token_command(c.path),
              "model_providers.velmora.auth={command=" + c.quoted +
                  R"(,args=["__route-token"],timeout_ms=60000,refresh_interval_ms=0})")
        << c.path;
  }
}

}  // namespace
}  // namespace velmora
