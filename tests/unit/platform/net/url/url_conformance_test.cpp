#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/net/url/url.hpp"
#include "url_known_differences.hpp"

namespace velmora {
namespace {

const std::string kTestData = VELMORA_TESTDATA_DIR "/url/urltestdata.json";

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

bool known_difference(std::string_view input) {
  for (const auto& known : kUrlKnownDifferences) {
    if (known.input == input) return true;
  }
  return false;
}

// Every case without a base parses as the data says, but for the known differences, and each
// known difference is still one (a fixed one leaves the list).
TEST(UrlConformance, ParsesTheWebPlatformCasesWithoutBase) {
  std::ifstream file(kTestData);
  ASSERT_TRUE(file) << "no URL test data at " << kTestData;
  std::stringstream text;
  text << file.rdbuf();
  const auto data = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(data.is_discarded()) << kTestData << " is not JSON";
  ASSERT_TRUE(data.is_array());

  int total = 0;
  std::set<std::string> differing;
  for (const auto& entry : data) {
    if (!entry.is_object() || (entry.contains("base") && !entry["base"].is_null())) continue;
    const std::string input = entry["input"].get<std::string>();
    ++total;
    const std::string problem = mismatch(entry);
    if (problem.empty()) continue;
    differing.insert(input);
    EXPECT_TRUE(known_difference(input)) << nlohmann::json(input).dump() << ": " << problem;
  }
  ASSERT_GT(total, 500);
  for (const auto& known : kUrlKnownDifferences) {
    EXPECT_TRUE(differing.contains(std::string(known.input)))
        << nlohmann::json(std::string(known.input)).dump() << " is listed as a known difference ("
        << known.why << ") but parses as the data says";
  }
}

}  // namespace
}  // namespace velmora
