// velmora-devserver: serves a stand-in routing service and sign-in provider on 127.0.0.1.
// The first line of standard output is the base URL; SIGINT or SIGTERM stop it with status 0.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "devserver/options.hpp"
#include "devserver/stand_in.hpp"

using namespace velmora::devserver;

int main(int argc, char** argv) {
  const ParsedOptions parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fputs(parsed.help ? parsed.error.c_str()
                           : ("velmora-devserver: " + parsed.error + "\n" + kUsage).c_str(),
               parsed.help ? stdout : stderr);
    return parsed.help ? 0 : 2;
  }

  // Block the stop signals before any thread starts; the main thread takes them with sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const Options& options = *parsed.options;
  std::unique_ptr<httplib::Server> served_by;
  if (options.tls_cert.empty()) {
    served_by = std::make_unique<httplib::Server>();
  } else {
    auto tls =
        std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
    if (!tls->is_valid()) {
      std::fprintf(stderr, "velmora-devserver: cannot use the TLS certificate %s with key %s\n",
                   options.tls_cert.c_str(), options.tls_key.c_str());
      return 1;
    }
    served_by = std::move(tls);
  }
  httplib::Server& server = *served_by;

  // Each response goes out at once: over TLS a response is two records, and without this the
  // second waits for the client's delayed acknowledgement of the first. The option is given to
  // the listening socket, which hands it to every connection it accepts, so it must be set
  // before the server binds.
  server.set_tcp_nodelay(true);

  State state(options);
  const int requested_port = options.port;
  const int port = requested_port == 0
                       ? server.bind_to_any_port("127.0.0.1")
                       : (server.bind_to_port("127.0.0.1", requested_port) ? requested_port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "velmora-devserver: cannot listen on 127.0.0.1:%d\n", requested_port);
    return 1;
  }
  const std::string scheme = options.tls_cert.empty() ? "http" : "https";
  const std::string base = scheme + "://127.0.0.1:" + std::to_string(port);
  const std::string advertised = options.public_url.empty() ? base : options.public_url;
  OutsideParties outside_parties;
  add_stand_in_routes(server, state, outside_parties, endpoints_at(advertised));

  // Serve on a thread of its own; the main thread only waits for a stop signal. A server that
  // ends by itself raises one so the wait ends too.
  std::atomic<bool> listening_ended{false};
  bool served = false;
  std::thread listener([&] {
    served = server.listen_after_bind();
    listening_ended.store(true);
    kill(getpid(), SIGTERM);
  });
  // stop() only takes effect once the server runs, so a signal may not be honoured before that.
  while (!server.is_running() && !listening_ended.load()) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The socket is already listening, so a client may connect as soon as it reads this line.
  std::fputs((base + "\n").c_str(), stdout);
  std::fflush(stdout);
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  state.shut_down();
  server.stop();
  listener.join();
  return served ? 0 : 1;
}
