#include "control_plane/requests/server_selection.hpp"
#include "support/map_environment.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

const std::string kHttpsOnly = "velmora server URL must use HTTPS except on loopback";

/// "ok:{url}" or "error:{message}", so one table holds both outcomes.
std::string outcome(const Result<std::string>& result) {
  return result ? "ok:" + *result : "error:" + result.error().text();
}

TEST(ResolveServerUrl, AcceptsHttpsAnywhereAndHttpOnlyOnLoopback) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"https://velmora.example.com", "ok:https://velmora.example.com"},
      {"https://velmora.example.com///", "ok:https://velmora.example.com"},
      {"https://velmora.example.com/base/", "ok:https://velmora.example.com/base"},
      {"http://localhost:8787/", "ok:http://localhost:8787"},
      {"http://LOCALHOST:8787", "ok:http://LOCALHOST:8787"},
      {"http://127.0.0.1:3000", "ok:http://127.0.0.1:3000"},
      {"http://127.1.2.3", "ok:http://127.1.2.3"},
      {"http://[::1]:8080//", "ok:http://[::1]:8080"},
      {"http://192.168.1.5", "error:" + kHttpsOnly},
      {"http://128.0.0.1", "error:" + kHttpsOnly},
      {"http://localhost.example.com", "error:" + kHttpsOnly},
      {"http://[::2]", "error:" + kHttpsOnly},
      {"localhost:8787", "error:" + kHttpsOnly},
      {"ftp://127.0.0.1", "error:" + kHttpsOnly},
      {"", "error:invalid VELMORA_API_URL: relative URL without a base"},
      {"///", "error:invalid VELMORA_API_URL: relative URL without a base"},
      {"velmora.example.com", "error:invalid VELMORA_API_URL: relative URL without a base"},
      {"ab:cd", "error:" + kHttpsOnly},
      {"https://", "error:invalid VELMORA_API_URL: empty host"},
      {"https://host:99999", "error:invalid VELMORA_API_URL: invalid port number"},
  };
  const MapEnvironment env;
  const Settings settings = default_settings();
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(resolve_server_url(env, settings, c.text)), c.expected) << c.text;
  }
}

TEST(ResolveServerUrl, OptionThenEnvironmentThenHostedDefault) {
  Settings settings = default_settings();
  settings.hosted_url = "https://hosted.example.com/";
  struct Case {
    std::optional<std::string> option;
    std::optional<std::string> env_value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "ok:https://hosted.example.com"},
      {std::nullopt, "https://env.example.com/", "ok:https://env.example.com"},
      {"https://option.example.com", "https://env.example.com", "ok:https://option.example.com"},
      // An empty variable is still chosen, and fails rather than falling back.
      {std::nullopt, "", "error:invalid VELMORA_API_URL: relative URL without a base"},
      // A value that is not UTF-8 counts as unset.
      {std::nullopt, "https://caf\xe9.example.com", "ok:https://hosted.example.com"},
      // The message names the variable even when the text came from the option.
      {"nope", "https://env.example.com",
       "error:invalid VELMORA_API_URL: relative URL without a base"},
  };
  for (const auto& c : cases) {
    MapEnvironment env;
    if (c.env_value) env.set("VELMORA_API_URL", *c.env_value);
    EXPECT_EQ(outcome(resolve_server_url(env, settings, c.option)), c.expected)
        << c.option.value_or("(no option)") << " / " << c.env_value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace velmora
