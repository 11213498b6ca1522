#pragma once

// Test HTTP servers on 127.0.0.1 that stop with their owner, also when an assertion ends the
// test early.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace velmora::testing {

/// A cpp-httplib server of type `Server` on 127.0.0.1 on a free port, serving on a thread of
/// its own from the moment `start` returns until the owner goes away. Routes are added to
/// `server` before `start`.
template <class Server>
class BasicLoopbackServer {
 public:
  /// `args` are the server's own (a TLS server's certificate and key files).
  template <class... Args>
  explicit BasicLoopbackServer(Args&&... args) : server(std::forward<Args>(args)...) {}
  ~BasicLoopbackServer() { stop(); }
  BasicLoopbackServer(const BasicLoopbackServer&) = delete;
  BasicLoopbackServer& operator=(const BasicLoopbackServer&) = delete;

  /// Binds and starts serving; returns once the server accepts connections.
  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  /// "http://127.0.0.1:{port}" ("https://" for a TLS server).
  std::string url() const {
    std::string url = std::is_same_v<Server, httplib::Server> ? "http" : "https";
    url += "://127.0.0.1:";
    url += std::to_string(port_);
    return url;
  }
  int port() const { return port_; }

  Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

using LoopbackServer = BasicLoopbackServer<httplib::Server>;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
using TlsLoopbackServer = BasicLoopbackServer<httplib::SSLServer>;
#endif

}  // namespace velmora::testing
