#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "context/settings.hpp"
#include "platform/net/http/http_client.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/map_environment.hpp"

// WinHTTP speaks to http:// proxies only. Only https goes through one (plain http goes to
// loopback hosts alone, always direct), and Wine's WinHTTP answers no proxy's 407 to a tunnel,
// so the credentials are checked where they are decoded (ProxyChoice).

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

TEST(WindowsProxy, OtherSchemesAreRefusedWithALineNamingThem) {
  const struct {
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {{{"HTTPS_PROXY", "https://secure.example:443"}},
       "cannot use the proxy in HTTPS_PROXY: https:// proxies are not supported on Windows; use "
       "an http:// proxy"},
      {{{"ALL_PROXY", "socks5://u:p@socks.example:1080"}},
       "cannot use the proxy in ALL_PROXY: socks5:// proxies are not supported on Windows; use "
       "an http:// proxy"},
  };
  for (const auto& c : cases) {
    // The refusal comes from building the client, before any request is sent. The expected line
    // names the variable and the scheme but leaves out the rest of the URL, so the "u:p" of the
    // second row does not show up in it.
    auto client = HttpClient::build(default_settings().user_agent, MapEnvironment(c.env), 2000ms);
    ASSERT_FALSE(client) << c.message;
    EXPECT_EQ(client.error().text(), c.message);
  }
}

TEST(HttpClient, AnInternationalHostReachesTheProxyInItsAsciiForm) {
  LoopbackServer proxy;
  std::mutex mutex;
  std::string tunnel;
  proxy.server.set_logger([&](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(mutex);
    if (req.method == "CONNECT") tunnel = req.target;
  });
  proxy.start();
  MapEnvironment env({{"HTTPS_PROXY", proxy.url()}});
  // The proxy refuses the tunnel; what it was asked for is what counts.
  const auto sent = testing::make_client(2000ms, env)
                        .send(testing::get("https://B\xC3\xBC"
                                           "cher.example/p"));
  EXPECT_FALSE(sent.has_value());
  std::lock_guard lock(mutex);
  // The host is lower-cased and converted to Punycode, and the default https port is written out.
  EXPECT_EQ(tunnel, "xn--bcher-kva.example:443");
}

}  // namespace
}  // namespace velmora
