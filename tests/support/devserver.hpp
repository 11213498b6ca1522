#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora::testing {

/// The built `velmora-devserver` running as a child on a free loopback port for as long as the
/// owner lives. The stand-in service and its sign-in provider share the base URL; the provider
/// lives under "{url}/stack/api/v1" and the model traffic under "{url}/v1". The sign-in code
/// "demo" always works. Failures to start or to reach the admin endpoint throw
/// std::runtime_error (a test failure).
class DevServer {
 public:
  /// Starts the binary with `--port 0` and `extra_args` (e.g. "--no-organizations-url",
  /// "--route-token-ttl", "2", "--selected-team", ""), and reads the base URL from its first
  /// line of standard output. With "--tls-cert" and "--tls-key" it serves HTTPS; `ca_file` is
  /// then the CA the admin calls verify its certificate against.
  explicit DevServer(std::vector<std::string> extra_args = {}, std::string ca_file = {});
  /// SIGTERM and wait (SIGKILL after 5 seconds).
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  /// "http://127.0.0.1:{port}" (https when serving TLS).
  const std::string& url() const { return url_; }
  /// The next `count` requests with `method` ("*" for any) and exactly `path` (no query) are
  /// answered with `status` and `body` (content type application/json) after `delay_ms`; with
  /// status 0 they are only delayed and then answered normally.
  void inject(const std::string& method, const std::string& path, int status,
              const std::string& body, int count = 1, int delay_ms = 0);
  /// The next `count` requests with `method` and `path` meet a transport fault instead of an
  /// answer: "reset", "close", "short", "drip" (one byte per `delay_ms`), "endless",
  /// "redirect" (`status`, 302 when 0, to `location`) or "late" (handled at once, answered
  /// `delay_ms` later). `body` is what the faults that send a
  /// body start with (a cut-off account list when empty).
  void inject_fault(const std::string& method, const std::string& path, const std::string& fault,
                    int count = 1, const std::string& location = {}, int status = 0,
                    const std::string& body = {}, int delay_ms = 0);
  /// Every route token issued so far is answered with 401 from now on.
  void expire_route_tokens();
  /// "METHOD /path" of each service and provider request served, in order (the path as sent,
  /// without the query; admin requests are not listed).
  std::vector<std::string> requests();
  /// The full request log: objects with "method", "path", "query", "body" and "headers" (the
  /// authorization, content-type, user-agent, x-stack-*, x-orvane-team-id and
  /// x-velmora-route-token headers that were present).
  nlohmann::json request_log();
  /// Empties the request log.
  void clear_requests();
  /// Back to the starting state: no sessions or tokens, seeded accounts, no injections, no log.
  void reset();
  /// Stops the server with SIGTERM and returns its exit status (128 + signal when killed).
  int stop();

  /// The project id and publishable key the stand-in provider expects.
  static constexpr const char* kProjectId = "velmora-dev-project";
  static constexpr const char* kPublishableKey = "pck_velmora_dev_publishable";

 private:
  std::string admin_post(const std::string& path, const std::string& body);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string url_;
  std::string ca_file_;
};

/// The path of the built `velmora-devserver`.
std::string devserver_path();

}  // namespace velmora::testing
