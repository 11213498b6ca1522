#pragma once

// The stand-in service as a library: its state and routes, served on a loopback port.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devserver/options.hpp"
#include "devserver/outside_parties.hpp"
#include "devserver/router.hpp"
#include "devserver/state.hpp"

namespace velmora::devserver {

/// The base URLs of a stand-in served at `base` ("http://127.0.0.1:{port}").
Endpoints endpoints_at(const std::string& base);

/// Registers everything the stand-in serves on `server`: the admin endpoints, the sign-in
/// provider, the service, the model traffic, the two outside authorization parties and the
/// logged 404 for the rest. `state` and `parties` must outlive the server.
void add_stand_in_routes(httplib::Server& server, State& state, OutsideParties& parties,
                         const Endpoints& endpoints);

/// A scripted answer: `status` with `body` (application/json) after `delay`.
struct Answer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

/// The stand-in served over plain HTTP on a free 127.0.0.1 port, on a thread of its own, from
/// construction until destruction: the same state and routes as velmora-devserver, for tests
/// that run the client in-process.
class LoopbackStandIn {
 public:
  explicit LoopbackStandIn(Options options = {});
  ~LoopbackStandIn();
  LoopbackStandIn(const LoopbackStandIn&) = delete;
  LoopbackStandIn& operator=(const LoopbackStandIn&) = delete;

  /// "http://127.0.0.1:{port}".
  const std::string& url() const { return endpoints_.base; }
  const Endpoints& endpoints() const { return endpoints_; }
  State& state() { return state_; }
  const State& state() const { return state_; }

  /// Answers the requests of `key` ("METHOD /path", the path without its query) with `answers`
  /// in turn instead of the normal answer; the last one answers every later request too. They
  /// replace the answers still waiting for `key`.
  void answer(const std::string& key, const std::vector<Answer>& answers);
  void answer(const std::string& key, int status, std::string body = "{}");

  /// The requests served so far, oldest first (the admin endpoints' are not logged).
  std::vector<LoggedRequest> requests() const { return state_.requests(); }
  /// LoggedRequest::line() of each request served so far.
  std::vector<std::string> request_lines() const;
  void clear_requests() { state_.clear_request_log(); }

 private:
  State state_;
  OutsideParties parties_;
  httplib::Server server_;
  Endpoints endpoints_;
  std::atomic<bool> listening_ended_{false};
  std::thread listener_;
};

}  // namespace velmora::devserver
