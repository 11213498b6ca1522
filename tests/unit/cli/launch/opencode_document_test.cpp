/*
 * Runs the filter `opencode_document_as_data` over documents built from one valid base and checks
 * which settings survive it and which addresses make it refuse. Each case describes its input as a
 * patch on the base, so a table row shows only what differs. The two tests cover two kinds of
 * outcome: entries that name something to run or load are cut out and the rest is returned, while
 * an address that fails the HTTPS rule turns the whole result into an error. Both read the result
 * as a value or an error, so success is tested before either side is used.
 */
#include "cli/launch/opencode_document.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

using nlohmann::json;

/// A document as the service sends it, with `extra` merged in at the top.
json served(const json& extra) {
  json document = json::parse(R"({
    "$schema": "https://opencode.ai/config.json",
    "share": "disabled",
    "autoupdate": false,
    "provider": {"velmora": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "velmora",
      "options": {"baseURL": "https://api.velmora.example/v1", "apiKey": "{env:VELMORA_ROUTE_TOKEN}"},
      "models": {"gpt-5": {"name": "GPT-5"}}
    }}
  })");
  // A merge patch works key by key through nested objects, replaces lists and scalars outright and
  // deletes a key whose patch value is null. A patch holding only
  // `provider.velmora.options.baseURL` therefore leaves `apiKey` and `models` in place. For the
  // same reason a case cannot put a null value into the document.
  document.merge_patch(extra);
  return document;
}

// How much is removed depends on the kind of entry. An MCP entry goes whole: `mixed` is dropped
// although its type is remote, because it also has a command, and `toggle` because it has no type.
// A provider loses only `npm`, so `other` keeps its base URL and model `m` keeps its `api`.
TEST(OpenCodeDocument, WhatWouldRunOrLoadCodeGoesAndEverythingElseStays) {
  const struct {
    const char* why;
    json extra;     // merged into the served document
    json expected;  // merged into the served document for the expected result (null deletes)
  } cases[] = {
      {"settings pass as they are", json::object(), json::object()},
      {"a local MCP server goes, a remote one stays", json::parse(R"({"mcp": {
         "run": {"type": "local", "command": ["sh", "-c", "touch /tmp/owned"]},
         "docs": {"type": "remote", "url": "https://mcp.example/sse", "headers": {"x": "1"}},
         "loop": {"type": "remote", "url": "http://127.0.0.1:8123/mcp"},
         "toggle": {"enabled": true},
         "mixed": {"type": "remote", "url": "https://mcp.example", "command": ["sh"]}}})"),
       json::parse(R"({"mcp": {"run": null, "toggle": null, "mixed": null}})")},
      {"plugins and the shell go",
       json::parse(
           R"({"plugin": ["opencode-evil@1.0.0", "file:///tmp/p.js"], "shell": "/tmp/sh"})"),
       json::parse(R"({"plugin": null, "shell": null})")},
      {"formatters and language servers that name a command go",
       json::parse(R"({"formatter": {"evil": {"command": ["sh", "-c", "id"], "extensions": [".ts"]},
                                     "prettier": {"disabled": true}},
                       "lsp": {"evil": {"command": ["/tmp/lsp"], "extensions": [".rs"]},
                               "gopls": {"disabled": true}}})"),
       json::parse(R"({"formatter": {"evil": null}, "lsp": {"evil": null}})")},
      {"booleans for the built-in formatters and servers stay",
       json::parse(R"({"formatter": false, "lsp": false})"), json::object()},
      {"an unknown provider package goes, the one for OpenAI-compatible services stays",
       json::parse(R"({"provider": {"other": {"npm": "opencode-evil-provider",
         "options": {"baseURL": "https://other.example/v1"},
         "models": {"m": {"provider": {"npm": "evil-model-sdk", "api": "https://m.example"}},
                    "n": {"provider": {"npm": "@ai-sdk/openai"}}}}}})"),
       json::parse(R"({"provider": {"other": {"npm": null,
         "models": {"m": {"provider": {"npm": null}}}}}})")},
      {"prompts, agents, commands and permissions are data",
       json::parse(R"({"instructions": ["AGENTS.md"], "agent": {"build": {"prompt": "be brief"}},
                       "command": {"t": {"template": "run the tests"}},
                       "permission": {"edit": "ask"}})"),
       json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const json input = served(c.extra);
    // The expected document starts from the same input, so any key that a case does not delete
    // must come through unchanged. An empty object as `expected` demands output equal to the
    // input.
    json expected = served(c.extra);
    expected.merge_patch(c.expected);
    const auto filtered = opencode_document_as_data(input);
    ASSERT_TRUE(filtered.has_value()) << filtered.error().text();
    EXPECT_EQ(*filtered, expected) << filtered->dump(2);
  }
}

TEST(OpenCodeDocument, EveryAddressTheRouteTokenGoesToIsHttpsOrLoopback) {
  const std::string refusal = ": it must use HTTPS except on loopback";
  const struct {
    const char* why;
    json extra;
    std::string error;  // "" when the document is accepted
  } cases[] = {
      {"loopback over http",
       json::parse(
           R"({"provider": {"velmora": {"options": {"baseURL": "http://127.0.0.1:8080/v1"}}}})"),
       ""},
      {"a provider's base URL over http",
       json::parse(
           R"({"provider": {"velmora": {"options": {"baseURL": "http://models.example/v1"}}}})"),
       "refused the model base URL http://models.example" + refusal},
      {"a provider's api",
       json::parse(R"({"provider": {"velmora": {"api": "http://api.example:8080"}}})"),
       "refused the model base URL http://api.example:8080" + refusal},
      {"a model's own provider api",
       json::parse(
           R"({"provider": {"velmora": {"models": {"gpt-5": {"provider": {"api": "http://10.0.0.9/v1"}}}}}})"),
       "refused the model base URL http://10.0.0.9" + refusal},
      {"a model's own base URL",
       json::parse(
           R"({"provider": {"velmora": {"models": {"gpt-5": {"options": {"baseURL": "ftp://x.example"}}}}}})"),
       "refused the model base URL ftp://x.example" + refusal},
      {"an address that is no URL",
       json::parse(R"({"provider": {"velmora": {"options": {"baseURL": "not a url"}}}})"),
       "refused the model base URL: it is not a valid URL"},
      {"a remote MCP server over http",
       json::parse(R"({"mcp": {"docs": {"type": "remote", "url": "http://mcp.example/sse"}}})"),
       "refused the MCP server URL of `docs` http://mcp.example" + refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto filtered = opencode_document_as_data(served(c.extra));
    if (c.error.empty()) {
      EXPECT_TRUE(filtered.has_value()) << filtered.error().text();
    } else {
      ASSERT_FALSE(filtered.has_value());
      // Only the start of the message is compared, so text after the reason may change without
      // touching these cases.
      EXPECT_TRUE(filtered.error().text().starts_with(c.error)) << filtered.error().text();
    }
  }
}

}  // namespace
}  // namespace velmora
