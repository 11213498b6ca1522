/*
 * Builds a small certificate chain by running openssl in the class's own temporary directory. The
 * constructor makes a self-signed CA, then a server key and signing request, has the CA sign that
 * request, and finally hashes a directory with a copy of the CA. Signing and hashing read files
 * written earlier, so the order matters, and a non-zero exit throws and ends the sequence.
 */
#include "support/test_certificates.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/run_vl.hpp"

namespace velmora::testing {
namespace {

/// The `openssl` program on PATH.
std::string find_openssl() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // For "/a:/b" start goes 0, 3, 6 and the loop ends past size 5; empty entries are skipped by end
  // > start.
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/openssl";
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error("the openssl command is not on PATH");
}

constexpr const char* kServerExtensions =
    "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
    "basicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature\n"
    "extendedKeyUsage=serverAuth\n";

}  // namespace

TestCertificates::TestCertificates() {
  const std::vector<std::string> p256 = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with_key = [&](std::vector<std::string> args) {
    // The key options go right after the subcommand, so args must hold at least its name.
    args.insert(args.begin() + 1, p256.begin(), p256.end());
    return args;
  };
  openssl(with_key({"req", "-x509", "-keyout", dir_.file("ca.key"), "-out", ca_file(), "-days", "2",
                    "-subj", "/CN=velmora test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
  openssl(with_key(
      {"req", "-keyout", server_key(), "-out", dir_.file("server.csr"), "-subj", "/CN=127.0.0.1"}));
  // openssl x509 -req leaves out the request's own extensions by default, so they come from this
  // file.
  write_file(dir_.file("server.ext"), kServerExtensions);
  openssl({"x509", "-req", "-in", dir_.file("server.csr"), "-CA", ca_file(), "-CAkey",
           dir_.file("ca.key"), "-out", server_cert(), "-days", "2", "-extfile",
           dir_.file("server.ext")});
  std::filesystem::create_directory(hashed_dir());
  std::filesystem::copy_file(ca_file(), hashed_dir() + "/ca.pem");
  openssl({"rehash", hashed_dir()});
}

void TestCertificates::openssl(std::vector<std::string> args) const {
  // Looked up once per process, on the first call.
  static const std::string program = find_openssl();
  ProcessOptions options;
  options.args = std::move(args);
  options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir_.path()}};
  options.cwd = dir_.path();
  const auto result = run_process(program, options);
  if (result.status != 0) {
    throw std::runtime_error("openssl " + options.args.front() + " failed: " + result.err);
  }
}

}  // namespace velmora::testing
