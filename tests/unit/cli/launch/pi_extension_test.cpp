#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/launch/pi_extension.hpp"
#include "control_plane/records/pi_models.hpp"
#include "control_plane/service/catalogs.hpp"
#include "platform/text/json.hpp"
#include "support/json_text.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

using testing::parse;

TEST(PiModels, FieldRulesAndFallbacks) {
  auto models = pi_models_from(parse(R"({"models":[
      {"slug":"a","id":"b","display_name":"Model A","name":"ignored","context_window":400000,"max_output_tokens":64000},
      {"id":"b","name":"Model B"},
      {"slug":7,"id":"skipped"},
      "not an object",
      {"slug":"c","display_name":5,"name":"ignored","context_window":-1,"max_output_tokens":1.5},
      {"slug":"d","context_window":"400000","max_output_tokens":null},
      {"slug":"e","context_window":0,"max_output_tokens":18446744073709551615},
      {"name":"no id"}
  ]})"));
  ASSERT_TRUE(models) << models.error().text();
  const std::vector<PiModel> expected = {
      {"a", "Model A", 400000, 64000},
      {"b", "Model B", 272000, 128000},
      {"c", "c", 272000, 128000},
      {"d", "d", 272000, 128000},
      {"e", "e", 0, 18446744073709551615ull},
  };
  EXPECT_EQ(*models, expected);
}

TEST(PiModels, ListsWithoutUsableModelsAreRefused) {
  for (const char* text : {R"({})", R"({"models":{}})", R"({"models":[]})",
                           R"({"models":[{"slug":1,"id":"x"},{"name":"n"},3]})", R"([])"}) {
    auto models = pi_models_from(parse(text));
    ASSERT_FALSE(models) << text;
    EXPECT_EQ(models.error().text(), "velmora returned no models for Pi") << text;
  }
}

TEST(PiModels, RequestUrlDropsTrailingSlashes) {
  EXPECT_EQ(model_list_url("https://r.example/v1//"),
            "https://r.example/v1/models?client_version=0.146.0");
  EXPECT_EQ(model_list_url("http://127.0.0.1:8/v1"),
            "http://127.0.0.1:8/v1/models?client_version=0.146.0");
}

TEST(PiExtension, CatalogMembersInOrder) {
  const std::vector<PiModel> models = {{"a", "Model \"A\"", 400000, 64000},
                                       {"b", "b", 272000, 128000}};
  auto text = encode_json(pi_model_catalog(models), "encode Pi model catalog");
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"([{"contextWindow":400000,"cost":{"cacheRead":0,"cacheWrite":0,"input":0,"output":0},)"
      R"("id":"a","input":["text","image"],"maxTokens":64000,"name":"Model \"A\"","reasoning":true},)"
      R"({"contextWindow":272000,"cost":{"cacheRead":0,"cacheWrite":0,"input":0,"output":0},)"
      R"("id":"b","input":["text","image"],"maxTokens":128000,"name":"b","reasoning":true}])");
}

TEST(PiExtension, EncodingInvalidTextIsReported) {
  auto text = encode_json(json("\xff"), "encode Pi provider URL");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().text().starts_with("encode Pi provider URL: ")) << text.error().text();
}

TEST(PiExtension, PlaceholderTokenCarriesTheAccountClaim) {
  EXPECT_EQ(pi_placeholder_token("https://api.openai.com/auth"),
            "e30.eyJodHRwczovL2FwaS5vcGVuYWkuY29tL2F1dGgiOnsiY2hhdGdwdF9hY2NvdW50X2lkIjoidmVsbW9y"
            "YSJ9fQ.signature");
}

TEST(PiExtension, ModuleTextWithItsFourSlots) {
  // A slot name inside an inserted value stays as it is.
  const std::string module = pi_extension_module(
      "TOKEN", R"("/opt/v l/vl")", R"("https://r.example/v1/%MODEL_CATALOG%")", R"([{"id":"a"}])");
  EXPECT_EQ(
      module,
      R"(import { streamSimpleOpenAICodexResponses as streamCodex, createAssistantMessageEventStream } from "@earendil-works/pi-ai";
import { execFile } from "node:child_process";

// After the service refuses the token, a fresh one from this program.
const velmora = "/opt/v l/vl";
// velmora itself (started directly, never through a shell) prints a fresh route token;
// refusals that meet one renewal under way wait for it.
let renewal = null;
const renewRouteToken = () => renewal ??= new Promise((resolve, reject) => {
  execFile(velmora, ["__route-token"], { encoding: "utf8", timeout: 60000, windowsHide: true }, (error, stdout, stderr) => {
    renewal = null;
    const token = String(stdout).trim();
    if (error || !token) reject(new Error(String(stderr).trim() || "velmora could not renew the route token"));
    else resolve(token);
  });
});

export default function (pi) {
  let routeToken = process.env.VELMORA_ROUTE_TOKEN;
  delete process.env.VELMORA_ROUTE_TOKEN;
  if (!routeToken) throw new Error("velmora route token is missing");
  const localAuthToken = "TOKEN";
  const send = (model, context, options, answer) => streamCodex(model, context, {
    ...options,
    transport: "sse",
    headers: { ...options?.headers, "x-velmora-route-token": routeToken },
    onResponse: async (response, responseModel) => {
      answer.status = response.status;
      await options?.onResponse?.(response, responseModel);
    },
  });
  pi.registerProvider("velmora", {
    name: "velmora",
    baseUrl: "https://r.example/v1/%MODEL_CATALOG%",
    apiKey: localAuthToken,
    authHeader: true,
    api: "openai-codex-responses",
    streamSimple: (model, context, options) => {
      const out = createAssistantMessageEventStream();
      (async () => {
        const first = {};
        for await (const event of send(model, context, options, first)) {
          if (event.type !== "error" || first.status !== 401) {
            out.push(event);
            continue;
          }
          try {
            routeToken = await renewRouteToken();
          } catch (error) {
            event.error.errorMessage = `${event.error.errorMessage}; ${error.message}`;
            out.push(event);
            break;
          }
          for await (const retried of send(model, context, options, {})) out.push(retried);
          break;
        }
        out.end();
      })();
      return out;
    },
    models: [{"id":"a"}]
  });
}
)");
}

TEST(PiExtension, ProviderOptionsAreRecognised) {
  const struct {
    Strings args;
    bool refused;
  } cases[] = {
      {{}, false},
      {{"--provider"}, true},
      {{"run", "--provider=openai"}, true},
      {{"--provider="}, true},
      {{"--providers"}, false},
      {{"-p", "openai"}, false},
      {{"\xff--provider"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_provider(c.args), c.refused) << ::testing::PrintToString(c.args);
  }
}

TEST(PiExtension, ArgumentsPutTheDefaultModelUnlessOneIsNamed) {
  const struct {
    Strings user;
    Strings expected;
  } cases[] = {
      {{}, {"-e", "/t/m.ts", "--provider", "velmora", "--model", "a"}},
      {{"hello"}, {"-e", "/t/m.ts", "--provider", "velmora", "--model", "a", "hello"}},
      {{"--model=b"}, {"-e", "/t/m.ts", "--provider", "velmora", "--model=b"}},
      {{"x", "--model", "b"}, {"-e", "/t/m.ts", "--provider", "velmora", "x", "--model", "b"}},
      {{"-m", "b"}, {"-e", "/t/m.ts", "--provider", "velmora", "--model", "a", "-m", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pi_arguments("/t/m.ts", "a", c.user), c.expected) << ::testing::PrintToString(c.user);
  }
}

}  // namespace
}  // namespace velmora
