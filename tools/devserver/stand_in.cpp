/*
 * Assembles the routes on one HTTP server and runs it on a loopback port with its own listening
 * thread. The constructor binds first, because the addresses handed out contain the port, then
 * registers the routes and returns once the server runs or listening has ended. Scripted answers
 * are turned into injections in the shared state, which the router consults on later requests.
 */
#include "devserver/stand_in.hpp"

#include <limits>

namespace velmora::devserver {

Endpoints endpoints_at(const std::string& base) {
  return {base, base + kProviderPrefix, base + "/v1"};
}

void add_stand_in_routes(httplib::Server& server, State& state, OutsideParties& parties,
                         const Endpoints& endpoints) {
  accept_bodiless_requests(server);
  // Admin routes go straight to the server, so they bypass the router's logging and injections.
  // The fallback stays last, as it would otherwise take requests meant for routes registered after
  // it.
  add_admin_routes(server, state);
  Router router(server, state);
  add_provider_routes(router, state, endpoints);
  add_service_routes(router, state, endpoints);
  add_model_routes(router, state, endpoints);
  add_openai_auth_routes(router, parties);
  add_opencode_console_routes(router, parties);
  router.fallback();
}

LoopbackStandIn::LoopbackStandIn(Options options) : state_(std::move(options)) {
  // Each answer leaves in one piece: without this its body waits behind the header for the
  // client's delayed acknowledgement (40 ms an answer). Accepted connections take the option
  // from the listening socket, so it is set before binding.
  server_.set_tcp_nodelay(true);
  const int port = server_.bind_to_any_port("127.0.0.1");
  endpoints_ = endpoints_at("http://127.0.0.1:" + std::to_string(port));
  add_stand_in_routes(server_, state_, parties_, endpoints_);
  if (port <= 0) return;  // nothing listens; every request fails to connect
  listener_ = std::thread([this] {
    server_.listen_after_bind();
    listening_ended_.store(true);
  });
  // The second flag ends the wait if listening fails at once, when is_running might never be seen
  // as true.
  while (!server_.is_running() && !listening_ended_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackStandIn::~LoopbackStandIn() {
  state_.shut_down();
  // Stopping the server makes the listening call return, so the join can finish. After a failed
  // bind there is no thread to join.
  server_.stop();
  if (listener_.joinable()) listener_.join();
}

void LoopbackStandIn::answer(const std::string& key, const std::vector<Answer>& answers) {
  const auto space = key.find(' ');
  // Earlier answers for this key are dropped, so a new script replaces the old one. "GET
  // /v1/models" splits into method "GET" and path "/v1/models"; an empty list hands the endpoint
  // back to its handler.
  state_.drop_injections(key.substr(0, space), key.substr(space + 1));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    Injection injection;
    injection.method = key.substr(0, space);
    injection.path = key.substr(space + 1);
    injection.status = answers[i].status;
    injection.body = answers[i].body;
    injection.delay_ms = static_cast<int>(answers[i].delay.count());
    // Each answer serves one request except the last, which keeps repeating: three answers get the
    // counts 1, 1 and the largest int.
    injection.count = i + 1 == answers.size() ? std::numeric_limits<int>::max() : 1;
    state_.add_injection(std::move(injection));
  }
}

void LoopbackStandIn::answer(const std::string& key, int status, std::string body) {
  answer(key, {Answer{status, std::move(body)}});
}

std::vector<std::string> LoopbackStandIn::request_lines() const {
  std::vector<std::string> lines;
  for (const LoggedRequest& request : requests()) lines.push_back(request.line());
  return lines;
}

}  // namespace velmora::devserver
