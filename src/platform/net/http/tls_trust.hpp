#pragma once

// Where the HTTP client finds the root certificates it trusts.

#include <string>
#include <vector>

namespace velmora {

class Environment;

/// Where the HTTP client finds the root certificates it trusts.
struct TrustStore {
  /// True when the HTTP library keeps its own built-in bundle and directory; `file` and
  /// `directory` are then empty and unused.
  bool library_defaults = false;
  /// A PEM bundle loaded whole for every connection; empty for none.
  std::string file;
  /// Hashed certificate directories (OpenSSL's colon-separated list), each certificate looked
  /// up by subject hash only when a chain needs it; empty for none.
  std::string directory;

  bool operator==(const TrustStore&) const = default;
};

/// The system's own roots, as the TLS and HTTP libraries know them.
struct SystemTrust {
  /// The directory of subject-hash links; "" when the system has none.
  std::string hashed_dir;
  /// The default bundle files (several names may lead to one file).
  std::vector<std::string> bundles;
};

/// Chooses the roots. `SSL_CERT_FILE` and `SSL_CERT_DIR` (OpenSSL's own variables) each replace
/// their default when set and not empty. Without a file of its own the bundle is not loaded
/// where a hashed directory is known (the variable's or the system's), since parsing it costs
/// more than the whole handshake; a file that is the system bundle itself, beside the system
/// directory, counts as no file. With neither, the library's built-in defaults stay.
TrustStore choose_trust_store(const Environment& env, const SystemTrust& system);

/// True when `path` is a directory holding at least one subject-hash entry ("5ad8a5d6.0"), the
/// layout OpenSSL looks certificates up in.
bool is_hashed_cert_dir(const std::string& path);

}  // namespace velmora
