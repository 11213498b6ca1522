#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace velmora::testing {

/// A throw-away certificate authority and a server certificate it signed for 127.0.0.1 and
/// localhost, made with the `openssl` command in a temporary directory that goes away with the
/// owner. The CA also sits alone in a hashed directory (`openssl rehash`), the layout of a
/// system's certificate directory. A failing `openssl` throws std::runtime_error.
class TestCertificates {
 public:
  TestCertificates();

  /// The CA certificate (PEM), usable as a bundle file.
  std::string ca_file() const { return dir_.file("ca.pem"); }
  /// A directory holding the CA certificate and its subject-hash link.
  std::string hashed_dir() const { return dir_.file("hashed"); }
  /// The server certificate (PEM) and its private key.
  std::string server_cert() const { return dir_.file("server.pem"); }
  std::string server_key() const { return dir_.file("server.key"); }
  /// The options that make velmora-devserver serve HTTPS with this certificate.
  std::vector<std::string> devserver_args() const {
    return {"--tls-cert", server_cert(), "--tls-key", server_key()};
  }

 private:
  void openssl(std::vector<std::string> args) const;

  TempDir dir_;
};

}  // namespace velmora::testing
