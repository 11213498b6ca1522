#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "config/config.hpp"
#include "support/loopback_server.hpp"

namespace velmora::testing {

/// The route token of a signed-in test configuration.
inline constexpr const char* kRouteToken = "vlr_route_secret";

/// A stand-in for the parts of the service the launchers use: route validation, the OpenCode
/// catalog and the model list under "/v1". It records what it was asked.
struct RouteService {
  LoopbackServer http;
  std::atomic<int> catalog_requests{0};
  std::atomic<int> model_requests{0};
  std::string catalog_body = R"({"provider":{"velmora":{"models":{"b":{},"a":{}}},
                                              "extra":{"models":{"z":{}}}},"theme":"x"})";
  std::string models_body = R"({"models":[{"slug":"gpt-5","display_name":"GPT 5"},{"id":"mini"}]})";
  int catalog_status = 200;
  /// The authorization header and target of the last catalog or model request.
  std::string last_authorization() const {
    std::lock_guard lock(mutex_);
    return last_authorization_;
  }
  std::string last_models_target() const {
    std::lock_guard lock(mutex_);
    return last_models_target_;
  }

  /// A signed-in configuration whose service and model base URL (with a trailing slash) are
  /// this server.
  Config signed_in_config() const {
    Config config;
    config.apiUrl = http.url() + "/";
    config.stackRefreshToken = "refresh";
    config.teamId = "team";
    config.routeToken = kRouteToken;
    config.openaiBaseUrl = http.url() + "/v1/";
    return config;
  }

  RouteService() {
    http.server.Get("/api/velmora/session",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    http.server.Get("/api/velmora/opencode/config",
                    [this](const httplib::Request& req, httplib::Response& res) {
                      ++catalog_requests;
                      std::lock_guard lock(mutex_);
                      last_authorization_ = req.get_header_value("authorization");
                      res.status = catalog_status;
                      res.set_content(catalog_body, "application/json");
                    });
    http.server.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      ++model_requests;
      std::lock_guard lock(mutex_);
      last_authorization_ = req.get_header_value("authorization");
      last_models_target_ = req.target;
      res.set_content(models_body, "application/json");
    });
    http.start();
  }

 private:
  mutable std::mutex mutex_;
  std::string last_authorization_;
  std::string last_models_target_;
};

}  // namespace velmora::testing
