#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/net/url/url.hpp"

namespace velmora {
namespace {

std::string testdata_path() {
  if (const char* dir = std::getenv("VELMORA_TESTDATA_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/urltestdata.json";
  }
  return VELMORA_TESTDATA_DIR "/urltestdata.json";
}

std::string with_prefix(std::string_view prefix, const std::optional<std::string>& text) {
  return text && !text->empty() ? std::string(prefix) + *text : std::string();
}

// The components of a parsed URL as the standard's getters return them.
nlohmann::json components(const Url& url) {
  const std::string port = url.port ? std::to_string(*url.port) : std::string();
  return {
      {"href", url.href()},
      {"protocol", url.scheme + ":"},
      {"username", url.username},
      {"password", url.password},
      {"host", port.empty() ? url.host : url.host + ":" + port},
      {"hostname", url.host},
      {"port", port},
      {"pathname", url.path},
      {"search", with_prefix("?", url.query)},
      {"hash", with_prefix("#", url.fragment)},
  };
}

// The first difference between a case's expectation and the parser's answer, or "".
std::string mismatch(const nlohmann::json& expected) {
  const auto url = parse_url(expected["input"].get<std::string>());
  if (expected.value("failure", false)) {
    return url ? "parsed as " + url->href() + " but should fail" : "";
  }
  if (!url) return std::string("failed: ") + std::string(describe(url.error()));
  const nlohmann::json actual = components(*url);
  for (const auto& [key, value] : actual.items()) {
    if (expected.contains(key) && expected[key] != value) {
      return key + " is " + value.dump() + ", expected " + expected[key].dump();
    }
  }
  return "";
}

TEST(UrlConformance, ParsesTheWebPlatformCasesWithoutBase) {
  const std::string path = testdata_path();
  std::ifstream file(path);
  if (!file) GTEST_SKIP() << "no URL test data at " << path;
  std::stringstream text;
  text << file.rdbuf();
  const auto data = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(data.is_discarded()) << path << " is not JSON";
  ASSERT_TRUE(data.is_array());

  int total = 0;
  int passed = 0;
  std::vector<std::string> failures;
  for (const auto& entry : data) {
    if (!entry.is_object() || (entry.contains("base") && !entry["base"].is_null())) continue;
    const std::string input = entry["input"].get<std::string>();
    ++total;
    const std::string problem = mismatch(entry);
    if (problem.empty()) {
      ++passed;
    } else {
      failures.push_back(nlohmann::json(input).dump() + ": " + problem);
    }
  }
  for (const auto& failure : failures) std::cout << "[ mismatch ] " << failure << "\n";
  std::cout << "URL conformance: " << passed << " of " << total
            << " cases without base pass, none skipped\n";
  ASSERT_GT(total, 500);
  EXPECT_GE(passed * 100, total * 98);
}

}  // namespace
}  // namespace velmora
