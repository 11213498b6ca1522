#pragma once

// The connections one command's requests share.

#include <memory>
#include <mutex>
#include <string_view>

namespace velmora {

/// The connections of one command. Every client built with the same object sends over one pool,
/// so a request to an origin the command has already talked to reuses that connection and its
/// TLS session instead of paying for new ones; requests running at the same time each get a
/// connection of their own. Making one is cheap: the library's pool is made on the first request
/// that needs it, so a command that stays local never loads the HTTP library. The pool closes
/// its connections when the last owner goes away.
///
/// A connection the server closed while idle is retried on a fresh one only where sending the
/// request again is harmless: a request of an idempotent method, or one of which nothing went on
/// the wire. A body that was sent is never sent again.
class HttpConnections {
 public:
  HttpConnections();
  ~HttpConnections();
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

  /// The backend's pool, defined beside each HTTP backend.
  struct Pool;

  /// The pool, made on first use (the first client's user agent names it where the library
  /// wants one); null when the library could not make one, and requests then open their own
  /// connections. Safe to call from two threads at once.
  Pool* pool(std::string_view user_agent);

 private:
  /// Makes the backend's pool in `pool_`; leaves it null when the library cannot.
  void open(std::string_view user_agent);

  std::mutex mutex_;
  bool tried_ = false;
  std::unique_ptr<Pool> pool_;
};

}  // namespace velmora
