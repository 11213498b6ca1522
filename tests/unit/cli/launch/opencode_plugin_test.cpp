/*
 * Checks the pieces that put a plugin into an OpenCode document: the file URL of the plugin, the
 * providers and base URLs it serves, the entry in the plugin list, and the text of the module
 * itself. The pieces are tested apart from each other, on literal input and without writing a
 * file.
 */
#include "cli/launch/opencode_plugin.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using nlohmann::json;

// The form of the path, not the platform of the build, decides how it is read, since both kinds
// are expected in one run. A drive prefix makes backslashes separators. Bytes are escaped one by
// one, so the two UTF-8 bytes of `ü` become `%C3%BC`.
TEST(OpenCodePlugin, FileUrlsOfPosixAndWindowsPaths) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"/tmp/.tmpAb12Cd/velmora-route-token-x1Y2z3.js",
       "file:///tmp/.tmpAb12Cd/velmora-route-token-x1Y2z3.js"},
      {"/home/a b/t#1/p%.js", "file:///home/a%20b/t%231/p%25.js"},
      {"/t/\xc3\xbc.js", "file:///t/%C3%BC.js"},
      {R"(C:\Users\A B\AppData\Local\Temp\.tmpX\p.js)",
       "file:///C:/Users/A%20B/AppData/Local/Temp/.tmpX/p.js"},
      // A backslash in a POSIX file name is a byte of the name, not a separator.
      {"/t/a\\b.js", "file:///t/a%5Cb.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url(c.path), c.url) << c.path;
}

// Every key under `provider` is an id, even when its value is no object, as with `odd`. A base URL
// that is not a string, here 7, is skipped. The URL passed in is listed beside those of the
// document, and a trailing slash makes it a separate entry.
TEST(OpenCodePlugin, RoutedProvidersAndTheirBaseUrls) {
  const json document = json::parse(R"({"provider":{
      "velmora":{"options":{"baseURL":"https://r.example/v1","apiKey":"k"},"models":{"a":{}}},
      "other":{"options":{"baseURL":7}},
      "bare":{},
      "odd":"x"}})");
  const RoutedProviders routed = routed_providers(document, "https://r.example/v1/");
  EXPECT_EQ(routed.ids, json::parse(R"(["bare","odd","other","velmora"])"));
  EXPECT_EQ(routed.base_urls, json::parse(R"(["https://r.example/v1","https://r.example/v1/"])"));
  // An empty URL argument adds no entry, so the list stays empty rather than holding "".
  EXPECT_EQ(routed_providers(json::parse("{}"), "").base_urls, json::array());
}

TEST(OpenCodePlugin, ThePluginIsAppendedToWhateverListIsLeft) {
  const struct {
    const char* document;
    const char* expected;
  } cases[] = {
      {R"({"theme":"x"})", R"({"plugin":["file:///p.js"],"theme":"x"})"},
      {R"({"plugin":["file:///kept.js"]})", R"({"plugin":["file:///kept.js","file:///p.js"]})"},
      {R"({"plugin":"not a list"})", R"({"plugin":["file:///p.js"]})"},
  };
  for (const auto& c : cases) {
    json document = json::parse(c.document);
    add_opencode_plugin(document, "file:///p.js");
    EXPECT_EQ(document, json::parse(c.expected)) << c.document;
  }
}

// Values go in as ready JavaScript literals, quotes included. The last one contains the text of a
// slot, `%HELPER%`, which must come out as it went in: replacing slot after slot over the whole
// text could fill it a second time.
TEST(OpenCodePlugin, ModuleSlotsAreFilledOnce) {
  const std::string module =
      opencode_plugin_module(R"("/opt/v l/vl")", R"(["velmora"])", R"(["%HELPER%"])");
  EXPECT_NE(module.find("const velmora = \"/opt/v l/vl\";\n"), std::string::npos);
  EXPECT_NE(module.find("const providers = [\"velmora\"];\n"), std::string::npos);
  EXPECT_NE(module.find("const baseUrls = [\"%HELPER%\"];\n"), std::string::npos);
  EXPECT_NE(module.find(R"(execFile(velmora, ["__route-token"])"), std::string::npos);
  EXPECT_EQ(module.find("%PROVIDERS%"), std::string::npos);
}

}  // namespace
}  // namespace velmora
