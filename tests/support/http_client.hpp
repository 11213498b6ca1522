#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "context/settings.hpp"
#include "platform/net/http/http_client.hpp"
#include "support/map_environment.hpp"

namespace velmora::testing {

/// A client with this build's user agent and the given time-out, taking its proxy settings from
/// `env`. A client that cannot be made ends the test program: nothing after it could run.
inline HttpClient make_client(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                              const Environment& env = MapEnvironment()) {
  auto client = HttpClient::build(default_settings().user_agent, env, timeout);
  if (!client) {
    ADD_FAILURE() << "no HTTP client: " << client.error().text();
    std::abort();
  }
  return std::move(*client);
}

/// A GET of `url` with no headers.
inline HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

}  // namespace velmora::testing
