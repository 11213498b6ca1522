#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/base/environment.hpp"
#include "platform/net/http/proxy_choice.hpp"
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

TEST(ProxyChoice, LoopbackHostsAlwaysGoDirect) {
  const struct {
    const char* url;
    bool direct;
  } cases[] = {
      {"http://127.0.0.1:8080/api", true},
      {"http://127.200.3.4/", true},
      {"http://LOCALHOST:1455/cb", true},
      {"https://localhost/x", true},
      {"http://[::1]:9/", true},
      {"http://0x7f.1/", true},  // 127.0.0.1 written the way a URL may
      {"http://0.0.0.0/", false},
      {"http://128.0.0.1/", false},
      {"https://localhost.example/", false},
      {"https://api.example/", false},
      {"http://[::2]/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(never_through_a_proxy(c.url), c.direct) << c.url;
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

TEST(ProxyChoice, ProxyUrlsSplitWithTheirCredentialsDecoded) {
  const struct {
    std::string_view url;
    std::string scheme, host_port;
    std::optional<std::string> user, password;
  } cases[] = {
      {"proxy.example:3128", "http", "proxy.example:3128", std::nullopt, std::nullopt},
      {"HTTP://us%40er:p%3Ass%25@proxy.example:3128/", "http", "proxy.example:3128", "us@er",
       "p:ss%"},
      {"https://u@secure.example:443", "https", "secure.example:443", "u", std::nullopt},
      {"socks5://[::1]:1080", "socks5", "[::1]:1080", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const ProxyServer server = parse_proxy_server(c.url);
    EXPECT_EQ(server.scheme, c.scheme) << c.url;
    EXPECT_EQ(server.host_port, c.host_port) << c.url;
    EXPECT_EQ(server.user, c.user) << c.url;
    EXPECT_EQ(server.password, c.password) << c.url;
  }
}

TEST(ProxyChoice, SystemListsPickTheSchemesEntryUnlessTheHostIsBypassed) {
  const struct {
    std::string_view list, bypass, scheme, host;
    std::optional<std::string> proxy;
  } cases[] = {
      {"", "", "https", "api.example", std::nullopt},
      {"proxy:3128", "", "https", "api.example", "proxy:3128"},
      {"http=plain:80;https=secure:443", "", "https", "api.example", "secure:443"},
      {"http=plain:80 https=secure:443", "", "http", "api.example", "plain:80"},
      {"HTTPS=secure:443;every:8080", "", "http", "api.example", "every:8080"},
      {"socks=s:1080", "", "https", "api.example", std::nullopt},
      {"proxy:3128", "<local>", "https", "intranet", std::nullopt},
      {"proxy:3128", "<local>", "https", "api.example", "proxy:3128"},
      {"proxy:3128", "<local>", "https", "[::1]", "proxy:3128"},
      {"proxy:3128", "*.corp.example;10.*", "https", "Git.CORP.example", std::nullopt},
      {"proxy:3128", "*.corp.example;10.*", "https", "corp.example", "proxy:3128"},
      {"proxy:3128", "*.corp.example; 10.*", "https", "10.1.2.3", std::nullopt},
      {"proxy:3128", "https://api.example", "https", "api.example", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed_proxy_for(c.list, c.bypass, c.scheme, c.host), c.proxy)
        << c.list << " / " << c.bypass << " / " << c.scheme << "://" << c.host;
  }
}

}  // namespace
}  // namespace velmora
