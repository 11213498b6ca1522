#include "platform/net/http/tls_trust.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/base/environment.hpp"

namespace velmora {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

/// "xxxxxxxx.N" with eight lower-case hex digits (a certificate link; CRL links are ".rN").
bool is_hash_name(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (!is_hex(name[i])) return false;
  }
  for (std::size_t i = 9; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

/// True when both names lead to one existing file or directory.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

TrustStore choose_trust_store(const Environment& env, const SystemTrust& system) {
  TrustStore store;
  store.file = env.get("SSL_CERT_FILE").value_or("");
  store.directory = env.get("SSL_CERT_DIR").value_or("");
  if (store.directory.empty()) store.directory = system.hashed_dir;
  // The system bundle holds the roots the system directory links to (both come from one
  // store), so naming it beside that directory asks for nothing the directory lacks.
  const bool system_dir = same_file(store.directory, system.hashed_dir);
  if (system_dir && std::any_of(system.bundles.begin(), system.bundles.end(),
                                [&](const std::string& b) { return same_file(store.file, b); })) {
    store.file.clear();
  }
  store.library_defaults = store.file.empty() && store.directory.empty();
  return store;
}

bool is_hashed_cert_dir(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_hash_name(it->path().filename().string())) return true;
  }
  return false;
}

}  // namespace velmora
