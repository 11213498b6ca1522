// velmora-devserver: serves a stand-in routing service and sign-in provider on 127.0.0.1.
// The first line of standard output is the base URL; SIGINT or SIGTERM stop it with status 0.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

#include "options.hpp"
#include "router.hpp"
#include "state.hpp"

namespace {

using namespace velmora::devserver;

// Waits for SIGINT or SIGTERM (blocked in every thread) and stops the server; returns when the
// signal came or `done` was set.
void watch_signals(const sigset_t& signals, const std::atomic<bool>& done, State& state,
                   httplib::Server& server) {
  const timespec tick{0, 50'000'000};
  while (!done.load()) {
    if (sigtimedwait(&signals, nullptr, &tick) < 0) continue;
    state.shut_down();
    server.stop();
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedOptions parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fputs(parsed.help ? parsed.error.c_str()
                           : ("velmora-devserver: " + parsed.error + "\n" + kUsage).c_str(),
               parsed.help ? stdout : stderr);
    return parsed.help ? 0 : 2;
  }

  // Block the stop signals before any thread starts, so only the watcher receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  State state(*parsed.options);
  httplib::Server server;
  const int requested_port = parsed.options->port;
  const int port = requested_port == 0
                       ? server.bind_to_any_port("127.0.0.1")
                       : (server.bind_to_port("127.0.0.1", requested_port) ? requested_port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "velmora-devserver: cannot listen on 127.0.0.1:%d\n", requested_port);
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const Endpoints endpoints{base, base + kProviderPrefix, base + "/v1"};

  accept_bodiless_requests(server);
  add_admin_routes(server, state);
  Router router(server, state);
  add_provider_routes(router, state, endpoints);
  add_service_routes(router, state, endpoints);
  router.fallback();

  std::atomic<bool> done{false};
  std::thread watcher(watch_signals, std::cref(signals), std::cref(done), std::ref(state),
                      std::ref(server));
  // The socket is already listening, so a client may connect as soon as it reads this line.
  std::fputs((base + "\n").c_str(), stdout);
  std::fflush(stdout);
  const bool served = server.listen_after_bind();
  done.store(true);
  watcher.join();
  state.shut_down();
  return served ? 0 : 1;
}
