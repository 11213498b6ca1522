/*
 * Sets both spellings of the proxy variable, the lower-case one empty, and checks that the request
 * goes straight to its destination. The proxy would answer any GET, while the destination refuses
 * connections, so a connect error can only mean the proxy was not used.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "context/settings.hpp"
#include "platform/net/http/http_client.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/map_environment.hpp"

// Where environment names are case-sensitive, http_proxy and HTTP_PROXY are two variables.

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

TEST(HttpClient, LowerCaseHttpProxySetToNothingLeavesTheUpperCaseOneAlone) {
  LoopbackServer proxy;
  proxy.server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  LoopbackServer closed;
  // Starting and stopping a server yields a port that was free a moment ago and has no listener
  // now.
  closed.start();
  const std::string destination = "http://127.0.0.1:" + std::to_string(closed.port()) + "/x";
  closed.stop();

  MapEnvironment both({{"HTTP_PROXY", proxy.url()}, {"http_proxy", ""}});
  auto client = testing::make_client(2000ms, both);
  auto direct = client.send(HttpRequest{"GET", destination, {}, std::nullopt});
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error(), TransportError::Connect);
}

}  // namespace
}  // namespace velmora
