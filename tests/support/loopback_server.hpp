#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace velmora::testing {

/// An HTTP server on 127.0.0.1 on a free port, serving on a thread of its own from the moment
/// `start` returns until the owner goes away. Routes are added to `server` before `start`.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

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
  /// "http://127.0.0.1:{port}".
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velmora::testing
