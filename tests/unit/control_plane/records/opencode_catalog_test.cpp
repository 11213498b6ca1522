#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control_plane/records/opencode_catalog.hpp"
#include "support/json_text.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

using testing::parse;

TEST(OpenCodeCatalog, OfferedModelsAreOrderedByProviderThenModel) {
  EXPECT_EQ(offered_models(parse(R"({"provider":{"velmora":{"models":{"b":{},"a":{}}},
                                                 "extra":{"models":{"z":1}}}})")),
            (Strings{"extra/z", "velmora/a", "velmora/b"}));
  // Byte order of the provider alone, not of the joined text: "a" sorts before "a-b" although
  // "a-b/x" < "a/x".
  EXPECT_EQ(
      offered_models(parse(R"({"provider":{"a-b":{"models":{"x":{}}},"a":{"models":{"x":{}}}}})")),
      (Strings{"a/x", "a-b/x"}));
  // Upper case before lower case, as bytes compare.
  EXPECT_EQ(offered_models(parse(R"({"provider":{"p":{"models":{"b":{},"B":{}}}}})")),
            (Strings{"p/B", "p/b"}));
}

TEST(OpenCodeCatalog, DocumentsThatOfferNothingAreRefused) {
  for (const char* text :
       {R"({})", R"({"provider":[]})", R"({"provider":{}})", R"({"provider":{"p":{"models":[]}}})",
        R"({"provider":{"p":{"models":{}}, "q":{}}})", R"([1])"}) {
    auto catalog = opencode_catalog_from(parse(text));
    ASSERT_FALSE(catalog) << text;
    EXPECT_EQ(catalog.error().text(), "velmora returned no OpenCode Go models") << text;
  }
  // A provider without models beside one with models contributes nothing.
  EXPECT_EQ(offered_models(parse(R"({"provider":{"p":{"models":"x"},"q":{"models":{"m":1}}}})")),
            (Strings{"q/m"}));
}

TEST(OpenCodeCatalog, ConfigurationTextIsCompactWithSortedKeys) {
  auto catalog = opencode_catalog_from(parse(R"({
      "provider": {"velmora": {"options": {"baseURL": "https://x/ y", "z": null, "a": [3, 1, {"k": true, "b": 1.5}]},
                               "models": {"m": {"name": "M 1"}}}},
      "$schema": "https://opencode.ai/config.json",
      "Zeta": "é"
  })"));
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->configuration_text,
            R"({"$schema":"https://opencode.ai/config.json","Zeta":"é","provider":{"velmora":{)"
            R"("models":{"m":{"name":"M 1"}},"options":{"a":[3,1,{"b":1.5,"k":true}],)"
            R"("baseURL":"https://x/ y","z":null}}}})");
  EXPECT_EQ(catalog->offered_models, Strings{"velmora/m"});
}

TEST(OpenCodeCatalog, ModelOptionRules) {
  const Strings offered = {"extra/z", "velmora/a"};
  struct Case {
    const char* name;
    Strings user;
    Strings expected;  // empty: an error is expected
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, {"--model", "extra/z"}, ""},
      {"run and prompt", {"run", "hi"}, {"--model", "extra/z", "run", "hi"}, ""},
      {"-m offered", {"-m", "velmora/a", "run"}, {"-m", "velmora/a", "run"}, ""},
      {"--model offered", {"run", "--model", "extra/z"}, {"run", "--model", "extra/z"}, ""},
      {"--model= offered", {"--model=velmora/a"}, {"--model=velmora/a"}, ""},
      {"-m joined is not an option", {"-mvelmora/a"}, {"--model", "extra/z", "-mvelmora/a"}, ""},
      {"only the first is checked",
       {"-m", "velmora/a", "--model", "other/x"},
       {"-m", "velmora/a", "--model", "other/x"},
       ""},
      {"non-UTF-8 argument skipped", {"\xff", "-m", "extra/z"}, {"\xff", "-m", "extra/z"}, ""},
      {"last --model", {"run", "--model"}, {}, "OpenCode --model requires a value"},
      {"-m with non-UTF-8 value", {"-m", "\xfe"}, {}, "OpenCode --model requires a value"},
      {"empty --model=",
       {"--model="},
       {},
       "`` is not a velmora OpenCode model; use bare `opencode` for another provider"},
      {"model without provider",
       {"-m", "a"},
       {},
       "`a` is not a velmora OpenCode model; use bare `opencode` for another provider"},
      {"case differs",
       {"--model", "Extra/z"},
       {},
       "`Extra/z` is not a velmora OpenCode model; use bare `opencode` for another provider"},
  };
  for (const auto& c : cases) {
    auto args = opencode_arguments(c.user, offered);
    if (c.error.empty()) {
      ASSERT_TRUE(args) << c.name << ": " << args.error().text();
      EXPECT_EQ(*args, c.expected) << c.name;
    } else {
      ASSERT_FALSE(args) << c.name;
      EXPECT_EQ(args.error().text(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora
