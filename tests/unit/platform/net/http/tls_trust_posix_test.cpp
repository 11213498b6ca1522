#include "platform/net/http/tls_trust.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/base/environment.hpp"
#include "support/map_environment.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

TEST(TrustStore, VariablesReplaceTheirDefaultAndAHashedDirectoryReplacesTheBundle) {
  // A system store as Debian lays it out: a bundle file and a directory of hash links, each
  // also reachable through a symbolic link of another name.
  testing::TempDir root;
  const std::string sys_dir = root.file("certs");
  const std::string bundle = root.file("ca-certificates.crt");
  std::filesystem::create_directory(sys_dir);
  testing::write_file(sys_dir + "/5ad8a5d6.0", "x");
  testing::write_file(bundle, "x");
  std::filesystem::create_directory_symlink(sys_dir, root.file("certs-alias"));
  std::filesystem::create_symlink(bundle, root.file("cert.pem"));
  const SystemTrust system{sys_dir, {root.file("elsewhere.pem"), bundle}};
  const SystemTrust bare{"", {bundle}};
  const std::string corp = "/corp/roots.pem";
  const std::string corp_dir = "/corp/certs:/more/certs";

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const SystemTrust& system;
    TrustStore expected;
  };
  const Case cases[] = {
      {"system directory only", {}, system, {false, "", sys_dir}},
      {"no directory anywhere", {}, bare, {true, "", ""}},
      {"file beside the system directory",
       {{"SSL_CERT_FILE", corp}},
       system,
       {false, corp, sys_dir}},
      {"file without any directory", {{"SSL_CERT_FILE", corp}}, bare, {false, corp, ""}},
      {"directory replaces the system one",
       {{"SSL_CERT_DIR", corp_dir}},
       system,
       {false, "", corp_dir}},
      {"directory where the system has none",
       {{"SSL_CERT_DIR", corp_dir}},
       bare,
       {false, "", corp_dir}},
      {"both variables",
       {{"SSL_CERT_FILE", corp}, {"SSL_CERT_DIR", corp_dir}},
       system,
       {false, corp, corp_dir}},
      {"empty variables count as unset",
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}},
       system,
       {false, "", sys_dir}},
      {"the system bundle beside the system directory",
       {{"SSL_CERT_FILE", bundle}},
       system,
       {false, "", sys_dir}},
      {"the same two through other names",
       {{"SSL_CERT_FILE", root.file("cert.pem")}, {"SSL_CERT_DIR", root.file("certs-alias")}},
       system,
       {false, "", root.file("certs-alias")}},
      {"the system bundle beside a directory of other roots",
       {{"SSL_CERT_FILE", bundle}, {"SSL_CERT_DIR", corp_dir}},
       system,
       {false, bundle, corp_dir}},
      {"the system bundle where the system has no directory",
       {{"SSL_CERT_FILE", bundle}},
       bare,
       {false, bundle, ""}},
  };
  for (const auto& c : cases) {
    const MapEnvironment env(c.env);
    const TrustStore store = choose_trust_store(env, c.system);
    EXPECT_EQ(store, c.expected) << c.name << ": library_defaults=" << store.library_defaults
                                 << " file=" << store.file << " directory=" << store.directory;
  }
}

TEST(TrustStore, HashedDirectoryNeedsASubjectHashEntry) {
  testing::TempDir dir;
  const auto make = [&](const std::string& name, std::vector<std::string> entries) {
    const std::string path = dir.file(name);
    std::filesystem::create_directory(path);
    for (const auto& entry : entries) testing::write_file(path + "/" + entry, "x");
    return path;
  };
  struct Case {
    std::string path;
    bool hashed;
  };
  const Case cases[] = {
      {make("links", {"ca.pem", "5ad8a5d6.0"}), true},
      {make("second", {"5ad8a5d6.12"}), true},
      {make("plain", {"ca.pem", "roots.crt"}), false},
      {make("crl-only", {"5ad8a5d6.r0"}), false},
      {make("upper-case", {"5AD8A5D6.0"}), false},
      {make("short", {"5ad8a5d.0", "5ad8a5d6."}), false},
      {make("empty", {}), false},
      {dir.file("missing"), false},
      {dir.file("links") + "/ca.pem", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hashed_cert_dir(c.path), c.hashed) << c.path;
  }
}

}  // namespace
}  // namespace velmora
