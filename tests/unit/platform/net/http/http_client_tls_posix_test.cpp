/*
 * Two tests send HTTPS requests to a TLS server on loopback and check whose certificates the
 * client accepts. The first server shows a certificate that no root vouches for. The second shows
 * one whose CA the client can find only through SSL_CERT_DIR or SSL_CERT_FILE. A refused
 * certificate has to surface as TransportError::Connect, while a trusted one lets the handler's
 * body through.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>

#include "context/settings.hpp"
#include "platform/net/http/http_client.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/map_environment.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

// HTTPS against loopback servers with certificates of the tests' own (the test servers speak
// TLS through OpenSSL, which the Windows build does not have).

namespace velmora {
namespace {

using namespace std::chrono_literals;

using testing::get;
using testing::make_client;
using testing::TlsLoopbackServer;

TEST(HttpClient, RejectsSelfSignedCertificate) {
  // Set on a server thread, hence atomic, and declared before the server so that it outlives the
  // handler holding a reference to it.
  std::atomic<bool> served = false;
  TlsLoopbackServer tls(VELMORA_SOURCE_DIR "/tests/data/loopback_tls_cert.pem",
                        VELMORA_SOURCE_DIR "/tests/data/loopback_tls_key.pem");
  ASSERT_TRUE(tls.server.is_valid());
  tls.server.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
    served = true;
    res.set_content("secret", "text/plain");
  });
  tls.start();

  auto response = make_client().send(get(tls.url() + "/x"));
  tls.stop();

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), TransportError::Connect);
  // The error alone would not show how far the exchange got; this shows that the handshake failed
  // before the request reached the handler.
  EXPECT_FALSE(served);
}

TEST(HttpClient, TrustsTheRootsTheCertificateVariablesName) {
  testing::TestCertificates certs;
  testing::TempDir empty_dir;
  testing::TempDir unlinked_dir;  // the CA without its subject-hash link
  // OpenSSL finds a CA in a directory by a file name made from its subject hash, so a copy named
  // ca.pem is present but not found.
  testing::write_file(unlinked_dir.file("ca.pem"), testing::read_file(certs.ca_file()));
  TlsLoopbackServer tls(certs.server_cert().c_str(), certs.server_key().c_str());
  ASSERT_TRUE(tls.server.is_valid());
  tls.server.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("trusted", "text/plain");
  });
  tls.start();
  const int port = tls.port();

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool trusted;
  };
  // In the directory list the empty directory comes first, so the search has to carry on past the
  // colon.
  const Case cases[] = {
      {"hashed directory", {{"SSL_CERT_DIR", certs.hashed_dir()}}, true},
      {"directory list", {{"SSL_CERT_DIR", empty_dir.path() + ":" + certs.hashed_dir()}}, true},
      {"bundle file", {{"SSL_CERT_FILE", certs.ca_file()}}, true},
      {"system roots only", {}, false},
      {"a directory without the CA", {{"SSL_CERT_DIR", empty_dir.path()}}, false},
      {"the CA without its hash link", {{"SSL_CERT_DIR", unlinked_dir.path()}}, false},
  };
  for (const auto& c : cases) {
    // The environment and the client are built anew for each case, so roots from one case cannot
    // make a later one pass.
    const MapEnvironment env(c.env);
    // The certificate has to match an IP address as well as a DNS name, since both are checked
    // against the host in the URL.
    for (const char* host : {"127.0.0.1", "localhost"}) {
      auto response =
          make_client(2000ms, env)
              .send(get("https://" + std::string(host) + ":" + std::to_string(port) + "/x"));
      if (c.trusted) {
        ASSERT_TRUE(response.has_value()) << c.name << " " << host;
        EXPECT_EQ(response->body, "trusted") << c.name << " " << host;
      } else {
        ASSERT_FALSE(response.has_value()) << c.name << " " << host;
        EXPECT_EQ(response.error(), TransportError::Connect) << c.name << " " << host;
      }
    }
  }
}

}  // namespace
}  // namespace velmora
