#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/net/http/proxy_choice.hpp"
#include "platform/process/environment.hpp"
#include "support/map_environment.hpp"

namespace velmora {
namespace {

TEST(ProxyChoice, SchemeVariableThenAllProxy) {
  const struct {
    std::map<std::string, std::string> env;
    const char* scheme;
    std::optional<std::string> proxy;
  } cases[] = {
      {{}, "https", std::nullopt},
      {{{"https_proxy", "http://p:1"}}, "https", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:2"}}, "https", "http://p:2"},
      {{{"https_proxy", "http://lower"}, {"HTTPS_PROXY", "http://upper"}}, "https", "http://lower"},
      {{{"http_proxy", "http://p:3"}}, "https", std::nullopt},
      {{{"HTTP_PROXY", "http://p:4"}}, "http", "http://p:4"},
      {{{"ALL_PROXY", "socks5://p:5"}}, "http", "socks5://p:5"},
      {{{"https_proxy", ""}, {"all_proxy", "http://all"}}, "https", "http://all"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy_for(MapEnvironment(c.env), c.scheme, "api.example"), c.proxy)
        << c.scheme << " " << c.env.size();
  }
}

TEST(ProxyChoice, NoProxyExemptsHostsAndTheirSubdomains) {
  const struct {
    const char* no_proxy;
    const char* host;
    bool exempt;
  } cases[] = {
      {"*", "anything.example", true},          {"example.com", "example.com", true},
      {"example.com", "API.Example.com", true}, {".example.com", "api.example.com", true},
      {"example.com", "badexample.com", false}, {"localhost, 127.0.0.1", "127.0.0.1", true},
      {"a.test,,b.test ", "b.test", true},      {"::1", "[::1]", true},
      {"example.com", "example.org", false},    {"", "example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_matches(c.no_proxy, c.host), c.exempt) << c.no_proxy << " / " << c.host;
  }
  MapEnvironment env(std::map<std::string, std::string>{{"https_proxy", "http://p:1"},
                                                        {"NO_PROXY", "velmora.test"}});
  EXPECT_EQ(proxy_for(env, "https", "api.velmora.test"), std::nullopt);
  EXPECT_EQ(proxy_for(env, "https", "auth.example"), "http://p:1");
}

}  // namespace
}  // namespace velmora
