#pragma once

// The stand-in's routes on one HTTP server.

#include <httplib.h>

#include <string>

#include "devserver/documents.hpp"
#include "devserver/state.hpp"

namespace velmora::devserver {

/// Base URLs of what the stand-in serves, all on one loopback port.
struct Endpoints {
  std::string base;      ///< "http://127.0.0.1:{port}"
  std::string provider;  ///< the sign-in provider: base + kProviderPrefix
  std::string openai;    ///< the model traffic base: base + "/v1"
};
/// Where the sign-in provider's API lives below the base URL.
inline constexpr const char* kProviderPrefix = "/stack/api/v1";

/// Registers service and provider routes so that every request is logged and can be answered
/// by a scripted injection (or delayed) before its handler runs.
class Router {
 public:
  Router(httplib::Server& server, State& state) : server_(server), state_(state) {}

  void get(const std::string& pattern, httplib::Server::Handler handler);
  void post(const std::string& pattern, httplib::Server::Handler handler);
  void del(const std::string& pattern, httplib::Server::Handler handler);
  /// Answers every request that no route took with 404, logged like the others. Register last.
  void fallback();

 private:
  httplib::Server::Handler traced(httplib::Server::Handler handler);

  httplib::Server& server_;
  State& state_;
};

/// Lets a POST, PUT or PATCH without Content-Length or Transfer-Encoding count as having an
/// empty body (RFC 9112 §6.3) instead of waiting for the connection to close.
void accept_bodiless_requests(httplib::Server& server);

/// The sign-in provider's calls and the browser confirmation page.
void add_provider_routes(Router& router, State& state, const Endpoints& endpoints);
/// What the public configuration of the stand-in at `endpoints` tells a client.
PublicConfigValues public_config_values(const State& state, const Endpoints& endpoints);
/// The routing service's calls, including the public configuration and the model list.
void add_service_routes(Router& router, State& state, const Endpoints& endpoints);
/// The agents' model calls at the model base URL, each answered with `kModelAnswer`.
void add_model_routes(Router& router, State& state, const Endpoints& endpoints);
/// The one text every model call gets as the assistant's answer.
inline constexpr const char* kModelAnswer = "Hello from the velmora stand-in.";
/// The loopback-only /__admin/ endpoints: inject, expire-route-tokens, reset, requests.
void add_admin_routes(httplib::Server& server, State& state);

}  // namespace velmora::devserver
